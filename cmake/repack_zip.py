#!/usr/bin/env python3
"""Rewrites a zip so that its bytes depend on nothing but its contents.

CPack's archive takes each entry's times, owner and order from the staging
directory; this writes the same entries again in name order, with one fixed
time (SOURCE_DATE_EPOCH, read as UTC), the Unix permission bits and nothing
else: no owner, no extra time fields.

    repack_zip.py ZIP EPOCH
"""
import stat
import sys
import time
import zipfile


def repack(path, epoch):
    # A zip entry cannot hold a time before 1980.
    date_time = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(path) as source:
        entries = [(info.filename, info.external_attr >> 16, source.read(info))
                   for info in source.infolist()]
    with zipfile.ZipFile(path, "w") as target:
        for name, mode, data in sorted(entries):
            info = zipfile.ZipInfo(name, date_time)
            info.create_system = 3
            if name.endswith("/"):
                info.external_attr = ((stat.S_IFDIR | 0o755) << 16) | 0x10
                target.writestr(info, b"")
            else:
                info.external_attr = (stat.S_IFREG | (0o755 if mode & 0o111 else 0o644)) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                target.writestr(info, data, compresslevel=9)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    repack(sys.argv[1], int(sys.argv[2]))
