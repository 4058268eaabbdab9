/* Makes closing a written file slow, as it is on network shares, under
 * virus scanners and on some FUSE file systems, so that the benchmark can
 * show whether an extractor waits for each close in turn or overlaps them.
 *
 * Loaded with LD_PRELOAD by bench/run.sh, which builds it:
 *   cc -shared -fPIC -O2 -o close_delay.so bench/close_delay.c -ldl
 *
 * close(fd) on a regular file open for writing (O_WRONLY or O_RDWR) first
 * sleeps VARNOX_CLOSE_DELAY_US microseconds (default 1000), then closes.
 * Every other close (folders, pipes, terminals, files open for reading)
 * goes straight through with no sleep. Any number of threads may close at
 * once: each sleeps on its own, as each would wait on a slow file system.
 *
 * Only close() called through the dynamic linker is caught: glibc's own
 * closes (fclose, for one) are not, which is why the benchmark checks that
 * a run under it really takes files x delay.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

typedef int (*close_fn)(int);

/* Both are set once, before main, by close_delay_init; a close that comes
 * earlier (another preloaded library's constructor) sets them itself.
 * Every thread that does so stores the same values, so the atomics only
 * keep the compiler and the memory model honest. */
static close_fn real_close;
static long delay_ns = -1;

static void close_delay_init(void) {
  close_fn next = (close_fn)dlsym(RTLD_NEXT, "close");
  long ns = 1000L * 1000;
  const char* text = getenv("VARNOX_CLOSE_DELAY_US");
  if (text != NULL && *text != '\0') {
    char* end;
    long us = strtol(text, &end, 10);
    if (*end == '\0' && us >= 0 && us <= 60L * 1000 * 1000) ns = us * 1000;
  }
  __atomic_store_n(&delay_ns, ns, __ATOMIC_RELAXED);
  __atomic_store_n(&real_close, next, __ATOMIC_RELEASE);
}

__attribute__((constructor)) static void close_delay_load(void) { close_delay_init(); }

static int written_regular_file(int fd) {
  /* fcntl first: most closes that are not of a written file stop here,
   * and it is the cheaper of the two calls. */
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return 0;
  int mode = flags & O_ACCMODE;
  if (mode != O_WRONLY && mode != O_RDWR) return 0;
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int close(int fd) {
  close_fn next = __atomic_load_n(&real_close, __ATOMIC_ACQUIRE);
  if (next == NULL) {
    close_delay_init();
    next = __atomic_load_n(&real_close, __ATOMIC_ACQUIRE);
    if (next == NULL) {
      errno = ENOSYS;
      return -1;
    }
  }
  long ns = __atomic_load_n(&delay_ns, __ATOMIC_RELAXED);
  if (ns > 0) {
    /* The checks and the sleep must not leave an errno the caller could
     * mistake for one of close's own. */
    int saved = errno;
    if (written_regular_file(fd)) {
      struct timespec left = {ns / 1000000000L, ns % 1000000000L};
      while (nanosleep(&left, &left) != 0 && errno == EINTR) {
      }
    }
    errno = saved;
  }
  return next(fd);
}
