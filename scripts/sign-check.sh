#!/bin/bash
# The signing check CI runs: makes a throwaway self-signed code-signing
# certificate, signs the built release with scripts/sign.sh, and checks every
# signature with `osslsigncode verify` against that certificate: the signed
# copies and the programs in the signed zip. Each signed program must be the
# built one plus its signature and nothing else, the signed zip's SHA256SUMS
# must match its files and list them all (scripts/check-sums.sh), and a
# signed program changed by one byte must fail verification (so the check
# can fail).
#
#   scripts/sign-check.sh            (after the win32 preset's package is built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${NTAGENT_BUILD:-build/win32}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:3072 -nodes -days 1 -subj "/CN=ntagent CI throwaway signer" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=critical,codeSigning" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
NTAGENT_BUILD=$build scripts/sign.sh "$work/cert.pem" "$work/key.pem"

failures=0
verify() {  # verify FILE [NAME]: prints osslsigncode's verdict lines
  local out name=${2:-$1}
  if out=$(osslsigncode verify -CAfile "$work/cert.pem" -in "$1" 2>&1); then
    grep -E "^(Message digest algorithm|Current message digest|Calculated message digest|Signature verification|Number of verified signatures)" <<<"$out" |
      sed "s|^|  |"
    echo "ok    $name"
  else
    # shellcheck disable=SC2001 # indents every line
    echo "$out" | sed "s|^|  |"
    echo "FAIL  $name: osslsigncode verify"
    failures=$((failures + 1))
  fi
}

for program in ntagent.exe ntagent64.exe ntagent-utf8.exe ntagent64-utf8.exe wdxrun.exe; do
  verify "$build/signed/$program"
  osslsigncode remove-signature -in "$build/signed/$program" -out "$work/unsigned-$program" \
    >/dev/null
  if ! cmp -s "$work/unsigned-$program" "$build/bin/$program"; then
    echo "FAIL  $build/signed/$program: without its signature it is not $build/bin/$program"
    failures=$((failures + 1))
  fi
done

zip=$(ls "$build"/package/ntagent-*-win32-signed.zip)
names() { python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$1"; }
if [ "$(names "$zip")" != "$(names "${zip%-signed.zip}.zip")" ]; then
  echo "FAIL  $zip does not hold the same files as the unsigned zip"
  failures=$((failures + 1))
fi
python3 -m zipfile -e "$zip" "$work/zip"
for program in "$work"/zip/*/*.exe; do
  verify "$program" "$(basename "$zip"):${program#"$work"/zip/}"
done
if scripts/check-sums.sh "$(echo "$work"/zip/*)" >/dev/null; then
  echo "ok    SHA256SUMS of $zip"
else
  echo "FAIL  SHA256SUMS of $zip"
  failures=$((failures + 1))
fi

# One byte of code changed after signing: the digest no longer matches.
cp "$build/signed/ntagent.exe" "$work/tampered.exe"
python3 -c 'import sys
with open(sys.argv[1], "r+b") as program:
    program.seek(1024)
    byte = program.read(1)[0]
    program.seek(1024)
    program.write(bytes([byte ^ 0xFF]))' "$work/tampered.exe"
if osslsigncode verify -CAfile "$work/cert.pem" -in "$work/tampered.exe" >/dev/null 2>&1; then
  echo "FAIL  a signed program changed after signing still verifies"
  failures=$((failures + 1))
else
  echo "ok    a signed program changed after signing fails verification"
fi

if [ $failures -ne 0 ]; then
  echo "sign-check: $failures check(s) failed" >&2
  exit 1
fi
echo "sign-check: every signature verified"
