// Self-extracting installers on the installer's side: a file that holds a program, then an
// archive and its locator (archive/sfx_locator.h), is read as the archive alone, so that the
// plan, the integrity block and the installation see what they would see in a .JEX file.

#pragma once

#include <memory>

#include "host/host.h"

namespace jex {

// True when the file of stream, which has read nothing yet, carries an archive behind a
// program: the stream then reads that archive alone, from its first byte. Otherwise the stream
// stands at the start of its file, as it was.
bool narrow_to_carried_archive(Stream& stream);

// The archive that the running program carries, ready to be read from its first byte; nullptr
// when the program carries none (it is the plain installer) or its file can't be read.
std::unique_ptr<Stream> open_carried_archive(Host& host);

}  // namespace jex
