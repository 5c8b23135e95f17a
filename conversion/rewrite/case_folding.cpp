// Simple case folding by ICU.
#include "rewrite/case_folding.h"

#include <unicode/uchar.h>

char32_t FoldCase(char32_t c)
{
    return char32_t(u_foldCase(UChar32(c), U_FOLD_CASE_DEFAULT));
}
