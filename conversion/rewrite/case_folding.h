#pragma once
// Letter case, as the matching of tags and FindTextNoCase ignore it.

// The code point's simple case folding (Unicode's CaseFolding.txt, statuses
// C and S): one code point for one, so that texts keep their length. Kept
// behind this one function so that a system's own folding can stand in.
char32_t FoldCase(char32_t c);
