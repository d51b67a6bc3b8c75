#pragma once
// Growable array of fixed-size elements. Grows and shrinks in steps of 64
// elements so adds and removes at a boundary do not reallocate every time.
// Pointers into a list are valid only until the next add or remove.

struct list {
    unsigned char* data;
    int item_count;
    int item_size;
    int capacity_bytes;
};

void list_init(list* l, int item_size);
int list_is_ready(const list* l);
void* list_get(const list* l, int index);
void* list_add(list* l, const void* item);
void list_remove(list* l, int index);
void list_clear(list* l);
int list_size(const list* l);
// Releases the storage; the list is no longer ready afterwards.
void list_free(list* l);
