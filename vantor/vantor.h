/*
 * libVantor: the token library. Plain C functions that reach USB PKI keys through any PKCS#11
 * module (the simulated key's, SoftHSM2, OpenSC, a key maker's own module).
 *
 * Conventions
 * - Every function returns a signed 32-bit result: 0 for success, the module's CKR_ value when
 *   the module refused, or one of the VANTOR_E_ codes below for the library's own failures.
 * - A key is named by its key slot index: the zero-based position of the key in the list found by
 *   the last token_find. A key search renumbers the keys.
 * - A key is a PKCS#11 slot with a token present, in the module's slot order; a slot that is not
 *   removable and holds an uninitialised token (a module's spare slot for making a new token, as
 *   SoftHSM2 offers) is not a key. A container is the set of certificates and keys that share
 *   one CKA_LABEL; its name is that label. Where a card driver labels the objects of a pair on
 *   their own (OpenSC's PIV driver), labels whose objects share one CKA_ID and together make one
 *   pair (at most one certificate, private and public key) are one container, named by the
 *   certificate's label (else the private key's).
 * - key spec: 1 exchange pair, 2 signature pair. The spec of a pair comes from its certificate's
 *   key usage (key encipherment, data encipherment or key agreement: 1, otherwise 2), without a
 *   certificate or without the extension from the private key (decrypt, unwrap or derive: 1,
 *   otherwise 2). Certificate and keys of one pair share CKA_ID.
 * - key algorithm: 0 RSA, 3 EC (SM2 included). certificate kind: 0 end entity, 1 root
 *   (self-signed CA), 2 intermediate (other CA).
 * - Objects of a key are read once after token_connect and kept until token_reload_all_objects,
 *   token_login, token_logout or the next token_connect. A key pulled out gives an error result
 *   (the module's CKR_DEVICE_REMOVED, CKR_SESSION_HANDLE_INVALID, CKR_TOKEN_NOT_PRESENT, ...);
 *   the key must then be found and connected again.
 * - Buffers too small: the in/out length is set to the size needed and VANTOR_E_BUFFER_TOO_SMALL
 *   is returned. A NULL buffer with a valid length pointer asks for the size only (result 0).
 * - Every call into the module runs on the library's worker thread, one after the other, in the
 *   order the calls came. The calling thread waits, and every 10 ms or so calls the wait hook
 *   (helper_set_wait_hook), where a program keeps its windows and timers going. A module call
 *   that has not returned by the deadline (helper_set_call_timeout, 10 s unless set) makes the
 *   module "not answering": the waiting call returns VANTOR_E_NOT_ANSWERING, the name of the
 *   module function goes to the log sink, and every later call that needs the module returns
 *   VANTOR_E_NOT_ANSWERING at once until that module call returns. The keys are then gone: the
 *   next token_find lists them again. A login through the key's own reader (token_login with an
 *   empty PIN) waits for a person and has at least two minutes.
 * - Removal checks (token_get_info_ex, token_get_pin_state) read the slot list afresh first (a
 *   NULL list, then the list) and answer CKR_TOKEN_NOT_PRESENT for a key whose slot is no longer
 *   listed with a token, whatever token information the module still caches.
 * - token_find initialises the module again (C_Finalize, C_Initialize) when it lists no slot at
 *   all, which a card driver that reads its readers only when initialised does after it was
 *   initialised before pcscd ran. It does so only for a module the library itself initialised;
 *   token_find has closed the previous search's sessions before, so no login is lost.
 * - An object of a key that the module cannot read is left out with a line in the log sink (its
 *   label and the module's result); the key's other objects load.
 * - All functions may be called from any thread.
 */
#ifndef VANTOR_VANTOR_H
#define VANTOR_VANTOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

#if defined(__GNUC__)
#define VANTOR_API __attribute__((visibility("default")))
#else
#define VANTOR_API
#endif

/* The library's own failure codes. They lie outside the range of standard CKR_ values. */
enum
{
    VANTOR_E_NOT_INITIALISED = 0x56000001,     /* init_pkcs11 was not called or failed */
    VANTOR_E_ALREADY_INITIALISED = 0x56000002, /* init_pkcs11 called twice without uninit */
    VANTOR_E_LOAD_MODULE = 0x56000003,         /* the module cannot be loaded or has no entry point */
    VANTOR_E_BAD_ARGUMENT = 0x56000004,        /* NULL pointer, bad key spec, PIN type or text */
    VANTOR_E_BAD_KEY_INDEX = 0x56000005,       /* key slot index outside the last token_find */
    VANTOR_E_NOT_CONNECTED = 0x56000006,       /* token_connect was not called (or the key was lost) */
    VANTOR_E_BUFFER_TOO_SMALL = 0x56000007,    /* length set to the size needed */
    VANTOR_E_NOT_FOUND = 0x56000008,           /* no such container, or no object of that key spec */
    VANTOR_E_NOT_SUPPORTED = 0x56000009,       /* the module lacks the vendor function needed */
    VANTOR_E_BAD_CERTIFICATE = 0x5600000A,     /* the bytes are not one DER X.509 certificate */
    VANTOR_E_UNSUPPORTED_KEY = 0x5600000B,     /* a key that is neither RSA nor EC, or unreadable */
    VANTOR_E_INTERNAL = 0x5600000C,            /* out of memory or another internal failure */
    VANTOR_E_STORE = 0x5600000D,               /* the user's certificate store refused the change */
    VANTOR_E_NOT_ANSWERING = 0x5600000E,       /* the module did not answer in time (see above) */
    VANTOR_E_BAD_MODULE_ANSWER = 0x5600000F    /* the module answered nonsense (a slot list that
                                                  changes at every reading, a count past any limit) */
};

/* Retry counts the module cannot tell (no vendor function and no flag that fixes them). */
#define VANTOR_RETRIES_UNKNOWN (-1)

/* Loads the PKCS#11 module (a path, or a bare file name searched like dlopen does) and
 * initialises it. */
VANTOR_API int32_t init_pkcs11(const char *module_path);
/* As init_pkcs11; the USB enumeration string, OEM identifier and application name are accepted
 * for compatibility and not used on this platform. */
VANTOR_API int32_t init_pkcs11_ex(const char *usb_enum, const char *oem_id, const char *app_name,
                                  const char *module_path);
/* Closes every session and finalises and unloads the module. */
VANTOR_API int32_t uninit_pkcs11(void);

/* Lists the keys: slots receives the PKCS#11 slot ids, *count is the capacity in (at most 32
 * entries are ever written) and the number of keys out. Sessions of the previous search are
 * closed. */
VANTOR_API int32_t token_find(uint32_t slot_ids[32], uint32_t *count);
/* Opens a fresh read/write session (read-only when the key is write-protected) on the key; a
 * session the key had before is closed, which also logs the key out. A token that was never
 * initialised and on which the module opens no session still connects (result 0): its
 * information and PIN state can be read, and the calls that need a session return the module's
 * result of opening one. */
VANTOR_API int32_t token_connect(int32_t key);
/* Token information. Texts are trimmed of PKCS#11 blank padding. Lengths and storage the module
 * does not report are -1. Versions are major << 8 | minor. initialised: 1 when the token carries
 * CKF_TOKEN_INITIALIZED. extra: the token flags. The SO PIN lengths equal the user PIN lengths
 * (PKCS#11 has one pair). */
VANTOR_API int32_t token_get_info_ex(int32_t key, char serial[33], char label[129], char manufacturer[65],
                                     char model[65], int32_t *max_pin, int32_t *min_pin, int32_t *max_so_pin,
                                     int32_t *min_so_pin, int32_t *total_storage, int32_t *free_storage,
                                     int32_t *hardware_version, int32_t *firmware_version,
                                     int32_t *initialised, int32_t *extra);
/* PIN state; pin_type 1 user PIN, 0 SO PIN. Exact counts come from the module's vendor function
 * C_Vendor_GetPinInfo when it has one. Otherwise locked and default_pin come from the token flags
 * (default_pin = CKF_USER_PIN_TO_BE_CHANGED), remaining is 0 when locked, 1 on the final try and
 * VANTOR_RETRIES_UNKNOWN otherwise, max_retries VANTOR_RETRIES_UNKNOWN. reserved1 receives 1 when
 * the counts are exact, reserved2 the PIN-related token flags. */
VANTOR_API int32_t token_get_pin_state(int32_t key, int32_t pin_type, int32_t *remaining,
                                       int32_t *max_retries, int32_t *reserved1, int32_t *reserved2,
                                       int32_t *locked, int32_t *default_pin);
/* Logs the user in with the PIN (an empty PIN on a key with a protected authentication path logs
 * in through the key's own reader). A session already logged in is logged out first so that the
 * PIN is always checked. On failure *remaining receives the tries left as far as the module tells
 * them without spending a try (0 = locked, VANTOR_RETRIES_UNKNOWN when it cannot tell); on success
 * the remaining tries or VANTOR_RETRIES_UNKNOWN. */
VANTOR_API int32_t token_login(int32_t key, const char *pin, int32_t *remaining);
VANTOR_API int32_t token_logout(int32_t key);
VANTOR_API int32_t token_change_upin(int32_t key, const char *old_pin, const char *new_pin);
/* Renames the key through the module's vendor function C_Vendor_SetTokenLabel; the label is
 * UTF-8 up to the first zero byte of the 64-byte buffer. VANTOR_E_NOT_SUPPORTED without it. */
VANTOR_API int32_t token_set_label(int32_t key, const char label[64]);
/* Forgets the objects read from the key; the next call reads them again. */
VANTOR_API int32_t token_reload_all_objects(int32_t key);
/* The module's slot identifier (CK_SLOT_ID) of the key, which NSS's per-slot module settings name. */
VANTOR_API int32_t token_get_slot_id(int32_t key, uint64_t *slot_id);

/* Container names, each terminated by a zero byte, in the order the module lists their first
 * object. */
VANTOR_API int32_t container_load_all(int32_t key, char *names, uint32_t *length);
/* DER certificate of the container's pair of that key spec. */
VANTOR_API int32_t container_get_cert(int32_t key, const char *container, int32_t key_spec, uint8_t *cert,
                                      uint32_t *length);
/* Public key of the pair: from its public key object, else its private key, else its certificate.
 * key_blob receives the raw key: for RSA the modulus (big-endian, exponent not included), for EC
 * the uncompressed point 04||X||Y. algorithm and bits are written even when the blob does not fit. */
VANTOR_API int32_t container_get_pubkey(int32_t key, const char *container, int32_t key_spec,
                                        int32_t *algorithm, int32_t *bits, uint8_t *key_blob,
                                        uint32_t *key_length);
/* Whether a private key of that key spec exists (visible private keys usually need a login). */
VANTOR_API int32_t container_get_prikey(int32_t key, const char *container, int32_t key_spec,
                                        int32_t *algorithm, int32_t *bits);

/* Places the certificate in the user's personal store, bound to the container and provider. */
VANTOR_API int32_t container_addcert_to_store(const char *container, const char *csp_name, int32_t key_spec,
                                              uint32_t cert_length, const uint8_t *cert);
/* Places a root ("ROOT") or intermediate ("CA") certificate in that store of the user. */
VANTOR_API int32_t helper_add_root_cert_to_store(const char16_t *store_name, const uint8_t *cert,
                                                 uint32_t cert_length);

/* Opens a series of store additions for the key with this serial number (may be empty): until
 * helper_store_end, container_addcert_to_store and helper_add_root_cert_to_store work on one
 * opened database under one hold of the registration record, which is written once at the end;
 * the entries they make name the key. A series still open is ended first. */
VANTOR_API int32_t helper_store_begin(const char *key_serial);
/* Ends the series: writes the registration record when something changed. 0 without a series. */
VANTOR_API int32_t helper_store_end(void);

/* Deadline of one module call in milliseconds; 0 restores the default of 10000. */
VANTOR_API void helper_set_call_timeout(uint32_t milliseconds);
/* Called on the waiting thread about every 10 ms while a call waits for the module, with the
 * milliseconds waited so far. The hook may call the library again: such a call waits behind the
 * one in progress. NULL: the caller just waits. */
typedef void (*vantor_wait_hook)(void *context, uint32_t waited_ms);
VANTOR_API void helper_set_wait_hook(vantor_wait_hook hook, void *context);
/* Receives the library's log lines (a module not answering and answering again, objects left
 * out, nonsense answers), always on a thread that called the library, never with a PIN. */
typedef void (*vantor_log_sink)(void *context, const char *line);
VANTOR_API void helper_set_log_sink(vantor_log_sink sink, void *context);
/* 1 while the module answers, 0 while it is not answering. */
VANTOR_API int32_t helper_module_answering(void);
/* The program is ending: from now on no call waits for the module longer than half a second. */
VANTOR_API void helper_end_waits(void);

/* Parses a DER certificate. subject and issuer: the common name (the last CN of the name), or the
 * whole distinguished name (RFC 2253 form) when there is none, UTF-16, at most 256 characters and
 * a zero. version: 1..3. serial: upper-case hexadecimal. Dates in UTC: year, month, day, hour,
 * minute, second, day of week (0 Sunday), day of year (1..366), 0. kind: 0/1/2 as above. */
VANTOR_API int32_t helper_get_cert_info2(const uint8_t *cert, uint32_t length, char16_t subject[257],
                                         char16_t issuer[257], int32_t *version, char serial[257],
                                         int32_t not_before[9], int32_t not_after[9], int32_t *kind);

#ifdef __cplusplus
}
#endif

#endif
