#!/usr/bin/env python3
"""Checks the Windows .zip that scripts/package.sh makes.

  scripts/check-windows-package.py ZIP VERSION
  scripts/check-windows-package.py --exe VARNOX_EXE VERSION

The zip holds exactly varnox.exe, README.txt, LICENSE.txt and the licences
of the decoders built in (in one top folder or none); README.txt has CRLF
line ends and nothing but. varnox.exe's resources are read from the PE file
itself, as Explorer reads them: the version resource carries VERSION as its
file and product version (numbers and texts), a description, a copyright
line, the product name and the original file name; the long-path manifest
is still there. Every fault found is printed; any fails the check (status 1).
"""
import io
import struct
import sys
import zipfile

EXPECTED_FILES = {"varnox.exe", "README.txt", "LICENSE.txt",
                  "libdeflate-LICENSE.txt", "isa-l-LICENSE.txt"}
RT_VERSION = 16
RT_MANIFEST = 24


class Fault(Exception):
    pass


def resources(pe):
    """{(type, name, language): bytes} of a PE file's resource section."""
    if pe[:2] != b"MZ":
        raise Fault("not a PE file (no MZ header)")
    header = struct.unpack_from("<I", pe, 0x3C)[0]
    if pe[header:header + 4] != b"PE\0\0":
        raise Fault("not a PE file (no PE signature)")
    coff = header + 4
    sections, optional_size = struct.unpack_from("<H12xH", pe, coff + 2)
    optional = coff + 20
    magic = struct.unpack_from("<H", pe, optional)[0]
    directories = optional + {0x10B: 96, 0x20B: 112}[magic]
    resource_rva, resource_size = struct.unpack_from("<II", pe, directories + 2 * 8)
    if resource_rva == 0 or resource_size == 0:
        raise Fault("varnox.exe has no resources")

    table = []
    for i in range(sections):
        entry = optional + optional_size + 40 * i
        virtual_size, rva, raw_size, raw = struct.unpack_from("<IIII", pe, entry + 8)
        table.append((rva, max(virtual_size, raw_size), raw))

    def offset(address):
        for rva, size, raw in table:
            if rva <= address < rva + size:
                return raw + address - rva
        raise Fault(f"RVA {address:#x} lies in no section")

    base = offset(resource_rva)
    found = {}

    def walk(directory, path):
        named, numbered = struct.unpack_from("<HH", pe, base + directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", pe, base + directory + 16 + 8 * i)
            key = name if not name & 0x80000000 else f"name@{name & 0x7FFFFFFF:#x}"
            if target & 0x80000000:
                walk(target & 0x7FFFFFFF, path + (key,))
            else:
                data_rva, size = struct.unpack_from("<II", pe, base + target)
                start = offset(data_rva)
                found[path + (key,)] = pe[start:start + size]

    walk(0, ())
    return found


def version_block(data, start=0):
    """One node of a VS_VERSIONINFO tree: (key, value bytes, text, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, start)
    end = start + length
    key_end = start + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[start + 6:key_end].decode("utf-16-le")
    value_start = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = data[value_start:value_start + value_bytes]
    text = value.decode("utf-16-le").rstrip("\0") if kind == 1 else None
    children = []
    child = (value_start + value_bytes + 3) & ~3
    while child < end:
        node = version_block(data, child)
        children.append(node)
        child = (node[4] + 3) & ~3
    return key, value, text, children, end


def check_exe(pe, version, faults):
    try:
        found = resources(pe)
    except (Fault, KeyError, struct.error) as error:
        faults.append(f"varnox.exe: resources unreadable: {error}")
        return
    manifests = [data for (kind, *_), data in found.items() if kind == RT_MANIFEST]
    if not any(b"longPathAware" in data for data in manifests):
        faults.append("varnox.exe: no application manifest with longPathAware")
    blocks = [data for (kind, *_), data in found.items() if kind == RT_VERSION]
    if len(blocks) != 1:
        faults.append(f"varnox.exe: {len(blocks)} version resources, not one")
        return
    key, fixed, _, children, _ = version_block(blocks[0])
    if key != "VS_VERSION_INFO" or len(fixed) != 52:
        faults.append(f"varnox.exe: version resource begins with {key!r}, {len(fixed)} bytes of fixed info")
        return

    numbers = [int(part) for part in version.split(".")] + [0] * 4
    major, minor, patch, build = numbers[:4]
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    expected_ms, expected_ls = major << 16 | minor, patch << 16 | build
    if signature != 0xFEEF04BD:
        faults.append(f"varnox.exe: fixed version info signature {signature:#x}")
    for what, ms, ls in (("file", file_ms, file_ls), ("product", product_ms, product_ls)):
        if (ms, ls) != (expected_ms, expected_ls):
            shown = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
            faults.append(f"varnox.exe: {what} version number {shown}, not {major}.{minor}.{patch}.{build}")

    tables = [table for child in children if child[0] == "StringFileInfo" for table in child[3]]
    translations = [child[3][0][1] for child in children
                    if child[0] == "VarFileInfo" and child[3] and child[3][0][0] == "Translation"]
    if len(tables) != 1:
        faults.append(f"varnox.exe: {len(tables)} string tables in the version resource, not one")
        return
    language = tables[0][0].lower()
    if not translations or len(translations[0]) < 4:
        faults.append("varnox.exe: no Translation in the version resource")
    else:
        language_id, code_page = struct.unpack_from("<HH", translations[0])
        if f"{language_id:04x}{code_page:04x}" != language:
            faults.append(f"varnox.exe: Translation {language_id:04x}{code_page:04x} names no string table ({language})")
    strings = {node[0]: node[2] for node in tables[0][3]}
    wanted = {
        "FileVersion": lambda text: text == version,
        "ProductVersion": lambda text: text == version,
        "ProductName": lambda text: text == "varnox",
        "OriginalFilename": lambda text: text == "varnox.exe",
        "FileDescription": lambda text: "varnox" in text and len(text) > len("varnox"),
        "LegalCopyright": lambda text: text.startswith("Copyright (C) ") and "varnox maintainers" in text,
    }
    for name, good in wanted.items():
        text = strings.get(name)
        if text is None:
            faults.append(f"varnox.exe: no {name} in the version resource")
        elif not good(text):
            faults.append(f"varnox.exe: {name} is {text!r}")


def check_readme(data, faults):
    if not data.endswith(b"\r\n"):
        faults.append("README.txt: does not end with CRLF")
    lines = data.split(b"\r\n")
    if len(lines) < 10:
        faults.append(f"README.txt: {len(lines) - 1} CRLF lines")
    for number, line in enumerate(lines, 1):
        if b"\n" in line or b"\r" in line:
            faults.append(f"README.txt: line {number} has a bare LF or CR")
            break


def check_zip(path, version, faults):
    with zipfile.ZipFile(path) as archive:
        members = {info.filename: info for info in archive.infolist() if not info.is_dir()}
        tops = {name.split("/", 1)[0] for name in members if "/" in name}
        top = tops.pop() + "/" if len(tops) == 1 and all("/" in name for name in members) else ""
        names = {name[len(top):]: name for name in members}
        if set(names) != EXPECTED_FILES:
            missing = sorted(EXPECTED_FILES - set(names))
            extra = sorted(set(names) - EXPECTED_FILES)
            faults.append(f"{path}: missing {missing}, not expected {extra}")
        if "README.txt" in names:
            check_readme(archive.read(names["README.txt"]), faults)
        if "varnox.exe" in names:
            check_exe(archive.read(names["varnox.exe"]), version, faults)


def main(argv):
    faults = []
    if len(argv) == 4 and argv[1] == "--exe":
        with open(argv[2], "rb") as exe:
            check_exe(exe.read(), argv[3], faults)
    elif len(argv) == 3:
        check_zip(argv[1], argv[2], faults)
    else:
        print("\n".join(__doc__.strip().splitlines()[2:4]), file=sys.stderr)
        return 2
    for fault in faults:
        print(f"check-windows-package: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
