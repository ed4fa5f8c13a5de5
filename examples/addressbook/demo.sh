#!/bin/sh
# SPDX-License-Identifier: MIT
# The address book demo: the C program packs an address book into a file and prints what quire's
# unpack reads back with quire_text_print; protoc, the reference decoder, then decodes the same
# file; the two texts must be identical. Last, the program prints the address book as JSON.
#
# usage: demo.sh PROGRAM PROTOC WORK_DIR
set -eu
program=$1 protoc=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
file=$work/addressbook.bin

echo "== $program $file"
"$program" "$file" >"$work/quire.txt"
echo
echo "-- read back with quire_message_unpack, printed with quire_text_print:"
cat "$work/quire.txt"
echo
echo "-- protoc --decode=demo.AddressBook addressbook.proto < $file"
"$protoc" --decode=demo.AddressBook -I "$here" addressbook.proto <"$file" >"$work/protoc.txt"
cat "$work/protoc.txt"
echo
if ! diff -u "$work/protoc.txt" "$work/quire.txt"; then
  echo "== quire and protoc --decode DISAGREE (diff above)"
  exit 1
fi
echo "== quire and protoc --decode agree"
echo
echo "-- the same address book as JSON (quire_json_print):"
"$program" --json "$file"
