// When a run waits for Enter before it ends: only in a console window that
// is varnox's alone, with both standard streams on it.
#include "app/console_window.h"

#include <gtest/gtest.h>

TEST(ConsoleWindow, WaitsOnlyInAWindowOfItsOwnWithBothStreamsOnIt) {
  struct Case {
    const char* what;
    ConsoleAttachment console;
    bool waits;
  };
  const Case cases[] = {
      {"started from Explorer", {1, true, true}, true},
      {"from a command prompt, PowerShell or a script", {2, true, true}, false},
      {"a console shared with a shell and a script", {3, true, true}, false},
      {"no console (Linux, or a detached process)", {0, false, false}, false},
      {"a console of its own, input redirected", {1, false, true}, false},
      {"a console of its own, output redirected", {1, true, false}, false},
      {"a console of its own, both redirected", {1, false, false}, false},
      {"a shared console, both redirected", {2, false, false}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(WaitsBeforeClosing(c.console), c.waits) << c.what;
}
