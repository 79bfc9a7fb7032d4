#!/usr/bin/env bash
# Writes the signed-list test vectors into this folder with openssl alone
# (and coreutils): two P-256 key pairs made for the tests only, a good list
# with its DER and raw r||s signatures, and one file per fault the checks
# must catch. Run it from anywhere; it replaces every vector.
#
# The private keys are test keys: they sign nothing but these vectors.
set -euo pipefail
cd "$(dirname "$0")"

# hex_to_file HEX FILE: the bytes that HEX spells.
hex_to_file() {
  printf '%b' "$(printf '%s' "$1" | sed 's/../\\x&/g')" >"$2"
}
# flip_byte FILE OFFSET: FILE with the byte at OFFSET changed (bit 0 inverted).
flip_byte() {
  local byte
  byte=$(od -An -tx1 -j "$2" -N1 "$1" | tr -d ' \n')
  hex_to_file "$(printf '%02x' $((0x$byte ^ 1)))" flip.tmp
  dd if=flip.tmp of="$1" bs=1 seek="$2" conv=notrunc status=none
  rm -f flip.tmp
}
# sign LIST: LIST.sig, its DER signature with the test key.
sign() {
  openssl dgst -sha256 -sign test-only-private-key.pem -out "$1.sig" "$1"
}
# der_integer INDEX SIGNATURE: the hex digits of r (1) or s (2) in a DER signature.
der_integer() {
  openssl asn1parse -inform DER -in "$2" | grep INTEGER | sed -n "$1p" | sed 's/.*INTEGER *://'
}
# der_signature R S FILE: a DER signature of the two INTEGERs, as openssl's
# ASN.1 generator writes them (R and S are hex, without 0x).
der_signature() {
  printf 'asn1=SEQUENCE:sig\n[sig]\nr=INTEGER:0x%s\ns=INTEGER:0x%s\n' "$1" "$2" >sig.cnf
  openssl asn1parse -genconf sig.cnf -out "$3" -noout
  rm -f sig.cnf
}

openssl ecparam -name prime256v1 -genkey -noout -out test-only-private-key.pem
openssl ec -in test-only-private-key.pem -pubout -out public.pem 2>/dev/null
openssl ec -in test-only-private-key.pem -pubout -outform DER -out public.der 2>/dev/null
openssl dgst -sha256 -r public.der | cut -c1-16 >key-id.txt
openssl ecparam -name prime256v1 -genkey -noout -out test-only-other-private-key.pem
openssl ec -in test-only-other-private-key.pem -pubout -out other-public.pem 2>/dev/null

cat >list.txt <<'LIST'
meterload-approved-list 1
serial 42
expires 2099-12-31T23:59:59Z
# ZQ6140 main firmware, release 2.6
file 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 1048626 model=ZQ6140 version=02.06
file 60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752 4096
LIST
sign list.txt
r=$(der_integer 1 list.txt.sig)
s=$(der_integer 2 list.txt.sig)
pad() { printf '%064s' "$1" | tr ' ' 0; }
hex_to_file "$(pad "$r")$(pad "$s")" list.txt.rs

# Signed lists that the checks refuse after the signature matched.
sed 's/^expires .*/expires 2020-01-01T00:00:00Z/' list.txt >expired-list.txt
sign expired-list.txt
sed 's/^\(file [0-9a-f]*\) 4096$/\1 04096/' list.txt >malformed-list.txt
sign malformed-list.txt

# The good list with one byte changed ("serial 42" becomes "serial 43"),
# beside the good list's signature.
cp list.txt changed-list.txt
flip_byte changed-list.txt "$(grep -bo 'serial 42' list.txt | cut -d: -f1 | awk '{print $1 + 8}')"

# The good signature with its last byte (the last of s) changed.
cp list.txt.sig changed-byte.sig
flip_byte changed-byte.sig $(($(stat -c %s list.txt.sig) - 1))

# DER faults, each made from the good signature.
head -c $(($(stat -c %s list.txt.sig) - 1)) list.txt.sig >der-cut-short.sig
{ cat list.txt.sig; printf '\0'; } >der-extra-byte.sig
der_signature 0 "$s" r-zero.sig
der_signature "$r" 0 s-zero.sig
der_signature "01$(pad "$r")" "$s" r-too-long.sig

# The raw form of the same faults that it can carry.
hex_to_file "$(pad 0)$(pad "$s")" r-zero.rs
head -c 63 list.txt.rs >raw-cut-short.rs

# A list for the update procedures' tests, naming the firmware files beside it
# (an image and a package the tests' builder wrote; kept, never remade here).
# The mismatch files are listed with a version or model their headers do not carry.
list_line() {
  printf 'file %s %s%s\n' "$(sha256sum "$1" | cut -c1-64)" "$(stat -c %s "$1")" "$2"
}
{
  echo 'meterload-approved-list 1'
  echo 'serial 42'
  echo 'expires 2099-12-31T23:59:59Z'
  list_line approved-image.bin ' model=ZQ6140 version=02.06'
  list_line approved-package.pak ' model=ZQ6140 version=02.06'
  list_line mismatch-image.bin ' model=ZQ6140 version=02.07'
  list_line mismatch-package.pak ' model=ZQ6141'
} >procedure-list.txt
sign procedure-list.txt
