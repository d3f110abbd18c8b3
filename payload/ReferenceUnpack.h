#pragma once
// The literal decoder: every step taken one byte at a time, exactly in the
// order the format describes. Same contract as UnpackStream.
class TStream;
void UnpackStreamReference(TStream& source, TStream& destination);
