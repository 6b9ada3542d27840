/* Vendor functions of the simulated key's PKCS#11 module (libsimtoken-pkcs11.so), exported by
 * name next to C_GetFunctionList. They give what PKCS#11 cannot: exact PIN retry counts and
 * renaming a token. Look them up with dlsym(); a module without them does not offer them. */
#ifndef SIMTOKEN_VENDOR_H
#define SIMTOKEN_VENDOR_H

#include <p11-kit/pkcs11.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exact retry information of a PIN; user_type is CKU_USER or CKU_SO. default_pin is CK_TRUE
 * while the user PIN still has its initial value (always CK_FALSE for the SO PIN).
 * Returns CKR_OK, CKR_CRYPTOKI_NOT_INITIALIZED, CKR_ARGUMENTS_BAD (a null pointer),
 * CKR_USER_TYPE_INVALID, CKR_SLOT_ID_INVALID, CKR_TOKEN_NOT_PRESENT or CKR_DEVICE_ERROR. */
CK_RV C_Vendor_GetPinInfo(CK_SLOT_ID slot, CK_USER_TYPE user_type, CK_ULONG *remaining, CK_ULONG *max_retries,
                          CK_BBOOL *locked, CK_BBOOL *default_pin);
typedef CK_RV (*C_Vendor_GetPinInfo_t)(CK_SLOT_ID, CK_USER_TYPE, CK_ULONG *, CK_ULONG *, CK_BBOOL *,
                                       CK_BBOOL *);

/* Sets the token label: UTF-8, 1..32 bytes, no control characters (CKR_ARGUMENTS_BAD otherwise).
 * Needs no login. */
CK_RV C_Vendor_SetTokenLabel(CK_SLOT_ID slot, CK_UTF8CHAR_PTR label, CK_ULONG len);
typedef CK_RV (*C_Vendor_SetTokenLabel_t)(CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG);

#ifdef __cplusplus
}
#endif

#endif
