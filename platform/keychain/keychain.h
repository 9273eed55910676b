/* Keychain stand-in: a small store of generic-password items, one file per
 * item under <data folder>/keychain (owner-only rights), each with its
 * creation and modification times. An item is identified by its account;
 * the label is an attribute that queries may also match. Safe to use from
 * several threads and processes at once: items are written whole and
 * replaced by rename, and a new item is published only when none exists. */
#ifndef WEXO_PLATFORM_KEYCHAIN_H
#define WEXO_PLATFORM_KEYCHAIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PKEYCHAIN_LABEL_SIZE 256   /* at most 255 bytes */
#define PKEYCHAIN_ACCOUNT_SIZE 121 /* at most 120 bytes, not empty */
#define PKEYCHAIN_DESC_SIZE 4096   /* at most 4095 bytes */

/* Results. */
enum {
    PKEYCHAIN_OK = 0,
    PKEYCHAIN_NOT_FOUND = 1, /* no item (or one with another label) */
    PKEYCHAIN_DUPLICATE = 2, /* add: an item with that account exists */
    PKEYCHAIN_PARAM = 3,     /* null, empty or too long a text */
    PKEYCHAIN_IO = 4,        /* the folder or the file cannot be used */
    PKEYCHAIN_DAMAGED = 5    /* the item's file does not read back */
};

/* When the item may be read; only kept and returned. */
enum {
    PKEYCHAIN_ACCESSIBLE_WHEN_UNLOCKED = 0,
    PKEYCHAIN_ACCESSIBLE_ALWAYS_THIS_DEVICE_ONLY = 1
};

typedef struct tagPKEYCHAIN_ITEM {
    char acLabel[PKEYCHAIN_LABEL_SIZE];
    char acAccount[PKEYCHAIN_ACCOUNT_SIZE];
    char acDescription[PKEYCHAIN_DESC_SIZE];
    uint32_t iAccessible;
    uint32_t bInvisible;
    int64_t llCreated;  /* microseconds since 2001-01-01 00:00:00 UTC */
    int64_t llModified; /* the same clock; equal to llCreated until updated */
} ST_PKEYCHAIN_ITEM;

/* Adds an item with label, account, description, accessibility and the
 * invisible flag of pstItem; its times are set to now. The stored item,
 * times included, is copied to pstOut when given. */
int Pkeychain_Add(const ST_PKEYCHAIN_ITEM *pstItem, ST_PKEYCHAIN_ITEM *pstOut);

/* Finds the item of the account; with a label, only when the label is equal. */
int Pkeychain_Find(const char *pcLabel, const char *pcAccount, ST_PKEYCHAIN_ITEM *pstOut);

/* Replaces the description of an item (label matched as in Find) and sets its
 * modification time to now. */
int Pkeychain_Update(const char *pcLabel, const char *pcAccount, const char *pcDescription);

/* Deletes the item of the account (label matched as in Find; a damaged item
 * is deleted whatever its label). */
int Pkeychain_Delete(const char *pcLabel, const char *pcAccount);

/* Now on the keychain's clock, in microseconds since 2001-01-01 00:00:00 UTC. */
int64_t Pkeychain_Now(void);

#ifdef __cplusplus
}
#endif

#endif
