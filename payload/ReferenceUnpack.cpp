#include "payload/ReferenceUnpack.h"

#include "platform/base/Exceptions.h"

// Placeholder until the decoder lands.
void UnpackStreamReference(TStream&, TStream&) { throw Exception("not implemented"); }
