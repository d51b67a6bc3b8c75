/*
 * Elements sit back to back in one heap block that adding, removing and clearing resize with
 * realloc, so it may move. A failed allocation ends the program. list_init must come first, as
 * block sizes derive from the element size it sets.
 */
#include "list.h"

#include <cstdlib>
#include <cstring>

#include "log.h"

void list_init(list* l, int item_size) {
    l->data = nullptr;
    l->item_count = 0;
    l->item_size = item_size;
    l->capacity_bytes = 0;
}

int list_is_ready(const list* l) {
    return l->item_size > 0;
}

void* list_get(const list* l, int index) {
    return l->data + (size_t)index * l->item_size;
}

void* list_add(list* l, const void* item) {
    // With 4-byte items the first add grows 0 to 256 bytes, the 65th to 512.
    if ((l->item_count + 1) * l->item_size > l->capacity_bytes) {
        int grown = l->capacity_bytes + 64 * l->item_size;
        void* p = realloc(l->data, grown);
        LOG_CHECK_ALLOC(p);
        l->data = (unsigned char*)p;
        l->capacity_bytes = grown;
    }
    void* dst = l->data + (size_t)l->item_count * l->item_size;
    // A null item yields a zeroed element.
    if (item)
        memcpy(dst, item, l->item_size);
    else
        memset(dst, 0, l->item_size);
    l->item_count++;
    return dst;
}

void list_remove(list* l, int index) {
    int count_before = l->item_count;
    memmove(l->data + (size_t)index * l->item_size, l->data + (size_t)(index + 1) * l->item_size,
            (size_t)(l->item_count - index - 1) * l->item_size);
    l->item_count--;
    // Shrink only when more than 96 elements' worth would be free, so a
    // list hovering at a boundary does not reallocate on every call.
    int shrunk = l->capacity_bytes - 64 * l->item_size;
    // At a capacity of 192 elements, shrinks to 128 if the count before removal was below 96; the
    // first test keeps the last 64.
    if (shrunk > 0 && count_before * l->item_size < shrunk - 32 * l->item_size) {
        void* p = realloc(l->data, shrunk);
        LOG_CHECK_ALLOC(p);
        l->data = (unsigned char*)p;
        l->capacity_bytes = shrunk;
    }
}

void list_clear(list* l) {
    void* p = realloc(l->data, 64 * l->item_size);
    LOG_CHECK_ALLOC(p);
    l->data = (unsigned char*)p;
    l->capacity_bytes = 64 * l->item_size;
    l->item_count = 0;
}

int list_size(const list* l) {
    return l->item_count;
}

void list_free(list* l) {
    free(l->data);
    // Size 0 makes list_is_ready false; the null pointer makes a repeated free harmless.
    list_init(l, 0);
}
