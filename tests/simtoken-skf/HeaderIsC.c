/* The SKF header is plain C: this file only has to compile (its static assertions check the
 * packed device information layout in C as well). */
#include "skf/skf.h"

ULONG skf_header_is_c(void)
{
    DEVINFO info;
    typedef ULONG (*enum_dev_fn)(BOOL, LPSTR, ULONG *);
    enum_dev_fn fn = SKF_EnumDev;
    (void)fn;
    info.Version.major = 1;
    return (ULONG)sizeof info + info.Version.major;
}
