// The library's media port, compiled once more for this program over the fake media client
// library. Included rather than listed: a source's unity group is a property of the source,
// shared by every target of the folder, and the library's group must keep it among its own.
#include "media_port.cpp"
