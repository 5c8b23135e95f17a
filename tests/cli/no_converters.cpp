// Preloaded into ptm-convert by the tests: ICU as a system whose data lacks
// every converter would be (ICU can be built with its data trimmed), which
// opening one reports as it does for a name it does not know.
#include <unicode/ucnv.h>

U_CAPI UConverter *U_EXPORT2 ucnv_open(const char *, UErrorCode *status)
{
    if (status != nullptr && U_SUCCESS(*status))
        *status = U_FILE_ACCESS_ERROR;
    return nullptr;
}
