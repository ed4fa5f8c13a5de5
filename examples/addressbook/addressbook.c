/* SPDX-License-Identifier: MIT */
/* The address book demo: build a demo.AddressBook from plain C structs, pack it into a file, read
 * the file back with unpack and print the result with quire_text_print in the protobuf text format,
 * the same format that `protoc --decode` prints, so the two outputs can be compared line by line
 * (demo.sh does that); or, with --json, as proto3 JSON with quire_json_print.
 *
 * usage: addressbook [--json] FILE
 *   writes the encoded address book to FILE, prints the decoded copy on stdout. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "addressbook.quire.h"

/* ---- Building: every struct, text and array below is the caller's; quire only reads them. ---- */

static int write_address_book(const char *path) {
  demo__Person__PhoneNumber ada_home = demo__Person__PhoneNumber_INIT;
  ada_home.number = "+44 20 7946 0001";
  ada_home.type = demo__Person__PhoneType_HOME;
  demo__Person__PhoneNumber ada_mobile = demo__Person__PhoneNumber_INIT;
  ada_mobile.number = "+44 7700 900123";
  ada_mobile.type = demo__Person__PhoneType_MOBILE;
  demo__Person__PhoneNumber *ada_phones[] = {&ada_home, &ada_mobile};

  /* Map entries are messages with a key and a value; their order is up to the writer. */
  demo__Person__NotesEntry ada_met = demo__Person__NotesEntry_INIT;
  ada_met.key = "met";
  ada_met.value = "Charles Babbage, 1833";
  demo__Person__NotesEntry ada_field = demo__Person__NotesEntry_INIT;
  ada_field.key = "field";
  ada_field.value = "mathematics";
  demo__Person__NotesEntry *ada_notes[] = {&ada_met, &ada_field};

  demo__Person ada = demo__Person_INIT;
  ada.name = "Ada Lovelace";
  ada.id = 1;
  ada.n_phones = 2;
  ada.phones = ada_phones;
  ada.preferred_contact_case = demo__Person_preferred_contact_case_email;
  ada.preferred_contact.email = "ada@example.org";
  ada.n_notes = 2;
  ada.notes = ada_notes;
  ada.born_unix_seconds = -4861728000; /* 1815-12-10 */
  ada.favourite = 1;

  demo__Person__PhoneNumber alan_office = demo__Person__PhoneNumber_INIT;
  alan_office.number = "+44 161 496 0000";
  alan_office.type = demo__Person__PhoneType_WORK;
  demo__Person__PhoneNumber *alan_phones[] = {&alan_office};
  demo__Person__PhoneNumber alan_lab = demo__Person__PhoneNumber_INIT;
  alan_lab.number = "+44 161 496 0999";
  alan_lab.type = demo__Person__PhoneType_WORK;
  demo__Person__NotesEntry alan_field = demo__Person__NotesEntry_INIT;
  alan_field.key = "field";
  alan_field.value = "computing";
  demo__Person__NotesEntry *alan_notes[] = {&alan_field};

  demo__Person alan = demo__Person_INIT;
  alan.name = "Alan Turing";
  alan.id = 2;
  alan.n_phones = 1;
  alan.phones = alan_phones;
  alan.preferred_contact_case = demo__Person_preferred_contact_case_preferred_phone;
  alan.preferred_contact.preferred_phone = &alan_lab;
  alan.n_notes = 1;
  alan.notes = alan_notes;
  alan.born_unix_seconds = -1815350400; /* 1912-06-23 */

  /* Everything else stays at its default and is not written at all. */
  demo__Person grace = demo__Person_INIT;
  grace.name = "Grace Hopper";
  grace.id = 3;
  grace.born_unix_seconds = -1990137600; /* 1906-12-09 */

  demo__Person *people[] = {&ada, &alan, &grace};
  /* Bytes may hold anything, NUL included; a text ends at its first NUL. */
  static const uint8_t owner_key[] = {0x00, 0x01, 'q', 'k', 0xff, '\n'};
  demo__AddressBook book = demo__AddressBook_INIT;
  book.n_people = 3;
  book.people = people;
  book.owner_key.len = sizeof owner_key;
  book.owner_key.data = (uint8_t *)owner_key;

  /* Size first, then encode into exactly that much memory. */
  const size_t len = demo__AddressBook_get_packed_size(&book);
  uint8_t *bytes = malloc(len);
  if (bytes == NULL) return 0;
  const size_t written = demo__AddressBook_pack(&book, bytes);

  FILE *file = fopen(path, "wb");
  int ok = file != NULL && fwrite(bytes, 1, written, file) == written;
  if (file != NULL && fclose(file) != 0) ok = 0;
  free(bytes);
  if (ok) fprintf(stderr, "packed %zu bytes into %s\n", written, path);
  return ok;
}

/* ---- Reading: unpack hands back one tree that the caller releases with free_unpacked. ---- */

static demo__AddressBook *read_address_book(const char *path) {
  FILE *file = fopen(path, "rb");
  if (file == NULL) return NULL;
  size_t capacity = 4096, len = 0;
  uint8_t *bytes = malloc(capacity);
  while (bytes != NULL) {
    len += fread(bytes + len, 1, capacity - len, file);
    if (len < capacity) break;
    uint8_t *grown = realloc(bytes, capacity *= 2);
    if (grown == NULL) free(bytes);
    bytes = grown;
  }
  const int read_error = ferror(file);
  fclose(file);
  if (bytes == NULL || read_error) {
    free(bytes);
    return NULL;
  }
  /* The tree copies what it needs: the input can go as soon as unpack returns. NULL means the
   * bytes were not a valid demo.AddressBook (or memory ran out). */
  demo__AddressBook *book = demo__AddressBook_unpack(NULL, len, bytes);
  free(bytes);
  if (book != NULL) fprintf(stderr, "unpacked %zu bytes from %s\n", len, path);
  return book;
}

/* ---- Printing: the text format (what `protoc --decode` prints) and JSON, through a sink. ---- */

/* A sink is any record that begins with a quire_buffer; this one hands the bytes to a stdio file.
 */
typedef struct file_sink {
  quire_buffer base;
  FILE *file;
} file_sink;

static void file_sink_append(quire_buffer *buffer, size_t len, const uint8_t *data) {
  file_sink *sink = (file_sink *)buffer;
  fwrite(data, 1, len, sink->file);
}

static int print_address_book(const demo__AddressBook *book, int as_json) {
  file_sink sink = {{file_sink_append}, stdout};
  quire_status status;
  quire_boolean ok;
  if (as_json) {
    quire_json_options options = {0};
    ok = quire_json_print(&book->base, &sink.base, &options, &status);
    putchar('\n');
  } else {
    ok = quire_text_print(&book->base, &sink.base, NULL, &status);
  }
  if (!ok) fprintf(stderr, "printing failed: %s\n", status.message);
  return ok;
}

int main(int argc, char **argv) {
  const int as_json = argc == 3 && strcmp(argv[1], "--json") == 0;
  if (argc != 2 && !as_json) {
    fprintf(stderr, "usage: %s [--json] FILE\n", argv[0]);
    return 2;
  }
  const char *path = argv[argc - 1];
  if (!write_address_book(path)) {
    fprintf(stderr, "could not write %s\n", path);
    return 1;
  }
  demo__AddressBook *book = read_address_book(path);
  if (book == NULL) {
    fprintf(stderr, "could not read an address book from %s\n", path);
    return 1;
  }
  const int ok = print_address_book(book, as_json);
  demo__AddressBook_free_unpacked(book, NULL);
  return ok ? 0 : 1;
}
