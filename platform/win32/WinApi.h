#pragma once
// <windows.h> as the whole Windows layer includes it. The layer calls the W
// functions by their full names; the generic macros that would rename our
// own members (TApplication::MessageBox, TCanvas::TextOut) or the base
// layer's FormatMessage are undone here.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#undef MessageBox
#undef TextOut
#undef FormatMessage
