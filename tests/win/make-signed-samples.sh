#!/bin/sh
# Signs a copy of a Windows program for the Authenticode tests, with a throw-away test root and a
# code-signing certificate issued by it:
#   make-signed-samples.sh OUTDIR PROGRAM.exe
# writes OUTDIR/signed.exe, OUTDIR/tampered.exe (one byte of the signed code changed) and
# OUTDIR/test-root.der. Exits 77 (CTest: skipped) when openssl or osslsigncode is missing.
set -eu
out=$1
program=$2

for tool in openssl osslsigncode; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIPPED: $tool not found (Debian package $tool); no signed samples for the Authenticode tests"
        exit 77
    fi
done
[ -f "$program" ] || { echo "SKIPPED: $program was not built"; exit 77; }

rm -rf "$out"
mkdir -p "$out"
cd "$out"
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 30 -subj "/CN=Brenlow Test Root" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout publisher.key -out publisher.csr -subj "/CN=Brenlow Test Publisher" \
    2>/dev/null
cat >publisher.ext <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
EXT
openssl x509 -req -in publisher.csr -CA root.pem -CAkey root.key -CAcreateserial -out publisher.pem -days 30 \
    -extfile publisher.ext 2>/dev/null
openssl x509 -in root.pem -outform DER -out test-root.der
osslsigncode sign -certs publisher.pem -key publisher.key -h sha256 -in "$program" -out signed.exe >/dev/null
# Change one byte of the code (well inside the headers' reach, far from the signature at the end).
cp signed.exe tampered.exe
printf 'X' | dd of=tampered.exe bs=1 seek=4096 conv=notrunc 2>/dev/null
echo "signed samples in $out"
