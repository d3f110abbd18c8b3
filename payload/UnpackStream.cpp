#include "payload/UnpackStream.h"

#include "platform/base/Exceptions.h"

// Placeholder until the decoder lands.
void UnpackStream(TStream&, TStream&) { throw Exception("not implemented"); }
