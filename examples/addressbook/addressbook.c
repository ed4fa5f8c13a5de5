/* SPDX-License-Identifier: MIT */
/* The address book demo: build a demo.AddressBook from plain C structs, pack it into a file, read
 * the file back with unpack and print the result in the protobuf text format, the same format that
 * `protoc --decode` prints, so the two outputs can be compared line by line (demo.sh does that).
 *
 * usage: addressbook FILE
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

/* ---- Printing in the protobuf text format: fields by number, defaults left out. ---- */

static void indent(int depth) {
  printf("%*s", 2 * depth, "");
}

/* Text and bytes are quoted with C-style escapes; anything outside printable ASCII is octal. */
static void print_quoted(const uint8_t *data, size_t len) {
  putchar('"');
  for (size_t i = 0; i < len; ++i) {
    const uint8_t c = data[i];
    switch (c) {
      case '\n':
        fputs("\\n", stdout);
        break;
      case '\r':
        fputs("\\r", stdout);
        break;
      case '\t':
        fputs("\\t", stdout);
        break;
      case '"':
        fputs("\\\"", stdout);
        break;
      case '\'':
        fputs("\\'", stdout);
        break;
      case '\\':
        fputs("\\\\", stdout);
        break;
      default:
        if (c < 0x20 || c >= 0x7f)
          printf("\\%03o", c);
        else
          putchar(c);
    }
  }
  putchar('"');
}

static void print_text(int depth, const char *name, const char *text) {
  indent(depth);
  printf("%s: ", name);
  print_quoted((const uint8_t *)text, strlen(text));
  putchar('\n');
}

static void print_phone(int depth, const char *name, const demo__Person__PhoneNumber *phone) {
  indent(depth);
  printf("%s {\n", name);
  if (phone->number[0] != '\0') print_text(depth + 1, "number", phone->number);
  if (phone->type != 0) {
    /* The enum descriptor names the value; a number this program does not know prints as is. */
    const quire_enum_value *value =
        quire_enum_descriptor_get_value(&demo__Person__PhoneType_descriptor, phone->type);
    indent(depth + 1);
    if (value != NULL)
      printf("type: %s\n", value->name);
    else
      printf("type: %d\n", (int)phone->type);
  }
  indent(depth);
  printf("}\n");
}

static int compare_keys(const void *a, const void *b) {
  const demo__Person__NotesEntry *x = *(demo__Person__NotesEntry *const *)a;
  const demo__Person__NotesEntry *y = *(demo__Person__NotesEntry *const *)b;
  return strcmp(x->key, y->key);
}

static void print_person(int depth, const demo__Person *person) {
  indent(depth);
  printf("people {\n");
  if (person->name[0] != '\0') print_text(depth + 1, "name", person->name);
  if (person->id != 0) {
    indent(depth + 1);
    printf("id: %d\n", (int)person->id);
  }
  for (size_t i = 0; i < person->n_phones; ++i)
    print_phone(depth + 1, "phones", person->phones[i]);
  switch (person->preferred_contact_case) {
    case demo__Person_preferred_contact_case_email:
      print_text(depth + 1, "email", person->preferred_contact.email);
      break;
    case demo__Person_preferred_contact_case_preferred_phone:
      print_phone(depth + 1, "preferred_phone", person->preferred_contact.preferred_phone);
      break;
  }
  /* A map is printed sorted by key (protoc does the same), whatever order the entries came in. */
  demo__Person__NotesEntry **notes = malloc((person->n_notes + 1) * sizeof *notes);
  if (notes != NULL) {
    if (person->n_notes > 0) { /* no notes: the array may be null, which memcpy must not see */
      memcpy(notes, person->notes, person->n_notes * sizeof *notes);
      qsort(notes, person->n_notes, sizeof *notes, compare_keys);
    }
    for (size_t i = 0; i < person->n_notes; ++i) {
      indent(depth + 1);
      printf("notes {\n");
      print_text(depth + 2, "key", notes[i]->key);
      print_text(depth + 2, "value", notes[i]->value);
      indent(depth + 1);
      printf("}\n");
    }
    free(notes);
  }
  if (person->born_unix_seconds != 0) {
    indent(depth + 1);
    printf("born_unix_seconds: %lld\n", (long long)person->born_unix_seconds);
  }
  if (person->favourite) {
    indent(depth + 1);
    printf("favourite: true\n");
  }
  indent(depth);
  printf("}\n");
}

static void print_address_book(const demo__AddressBook *book) {
  for (size_t i = 0; i < book->n_people; ++i)
    print_person(0, book->people[i]);
  if (book->owner_key.len != 0) {
    printf("owner_key: ");
    print_quoted(book->owner_key.data, book->owner_key.len);
    putchar('\n');
  }
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  if (!write_address_book(argv[1])) {
    fprintf(stderr, "could not write %s\n", argv[1]);
    return 1;
  }
  demo__AddressBook *book = read_address_book(argv[1]);
  if (book == NULL) {
    fprintf(stderr, "could not read an address book from %s\n", argv[1]);
    return 1;
  }
  print_address_book(book);
  demo__AddressBook_free_unpacked(book, NULL);
  return 0;
}
