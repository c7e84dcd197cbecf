#!/bin/bash
# Signs the release's programs with Authenticode (osslsigncode, SHA-256): the
# four agents (ntagent.exe, ntagent64.exe, ntagent-utf8.exe,
# ntagent64-utf8.exe) and wdxrun.exe. The signed copies go to
# build/win32/signed/, and the signed zip beside the unsigned one:
# build/win32/package/ntagent-<version>-win32-signed.zip, the same files as
# the unsigned zip with the signed programs and their SHA256SUMS. The built
# programs and the unsigned zip are left as they are (the unsigned zip is the
# reproducible one).
#
#   scripts/sign.sh CERT.pem KEY.pem
#
# CERT.pem holds the code-signing certificate, then any intermediate
# certificates of its chain; KEY.pem its private key. Optional:
#   NTAGENT_SIGN_PASSFILE=FILE  the key's passphrase, read from FILE
#   NTAGENT_SIGN_TIMESTAMP=URL  an RFC 3161 time-stamping server, so the
#                               signature stays valid after the certificate
#                               expires
#   NTAGENT_BUILD=DIR           the win32 build (default build/win32)
set -euo pipefail

if [ $# -ne 2 ] || [ ! -f "$1" ] || [ ! -f "$2" ]; then
  echo "usage: $0 CERT.pem KEY.pem" >&2
  exit 2
fi
cert=$(realpath "$1")
key=$(realpath "$2")
cd "$(dirname "$0")/.."
build=${NTAGENT_BUILD:-build/win32}
if ! command -v osslsigncode >/dev/null; then
  echo "sign: osslsigncode is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

# The unsigned zip is what is signed from: made when it is missing.
zips=("$build"/package/ntagent-*-win32.zip)
if [ ! -f "${zips[0]}" ]; then
  cmake --build "$build" -j2 --target package >/dev/null
  zips=("$build"/package/ntagent-*-win32.zip)
fi
zip=${zips[0]}

options=(-certs "$cert" -key "$key" -h sha256 -n "Korvane NT Agent")
[ -n "${NTAGENT_SIGN_PASSFILE:-}" ] && options+=(-readpass "$NTAGENT_SIGN_PASSFILE")
[ -n "${NTAGENT_SIGN_TIMESTAMP:-}" ] && options+=(-ts "$NTAGENT_SIGN_TIMESTAMP")

signed=$build/signed
rm -rf "$signed"
mkdir -p "$signed"
for program in ntagent.exe ntagent64.exe ntagent-utf8.exe ntagent64-utf8.exe wdxrun.exe; do
  osslsigncode sign "${options[@]}" -in "$build/bin/$program" -out "$signed/$program" >/dev/null
  echo "signed $signed/$program"
done

# The signed zip: the unsigned one's entries, each program replaced by its
# signed copy and SHA256SUMS written again for them; entries in name order
# with the unsigned zip's times, as cmake/repack_zip.py writes them.
out=${zip%.zip}-signed.zip
python3 - "$zip" "$out" "$signed" <<'EOF'
import hashlib
import os
import sys
import zipfile

source, target, signed = sys.argv[1:4]
with zipfile.ZipFile(source) as unsigned:
    entries = [(info, unsigned.read(info)) for info in unsigned.infolist()]
replaced = {}
for info, data in entries:
    path = os.path.join(signed, os.path.basename(info.filename))
    if info.filename.endswith(".exe"):
        if not os.path.exists(path):
            sys.exit(f"sign: no signed copy of {info.filename}")
        with open(path, "rb") as file:
            replaced[info.filename] = file.read()
for info, data in entries:
    if os.path.basename(info.filename) == "SHA256SUMS":
        folder = info.filename[: -len("SHA256SUMS")]
        lines = []
        for line in data.decode("ascii").splitlines():
            digest, name = line.split("  ", 1)
            if folder + name in replaced:
                digest = hashlib.sha256(replaced[folder + name]).hexdigest()
            lines.append(f"{digest}  {name}\n")
        replaced[info.filename] = "".join(lines).encode("ascii")
with zipfile.ZipFile(target, "w") as zip_out:
    for info, data in sorted(entries, key=lambda entry: entry[0].filename):
        zip_out.writestr(info, replaced.get(info.filename, data),
                         compress_type=info.compress_type, compresslevel=9)
EOF
echo "signed zip $out"
