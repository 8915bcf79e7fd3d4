/* The libgcrypt and libgpg-error code that every installation with an integrity block runs
   (the libraries' start-up, the hash dispatch, SHA-256), placed together, and the rest of the
   two libraries after it. Left where the libraries' link order puts them, these few objects
   lie spread over almost a megabyte of cipher and public-key code that the installer never
   runs, and since the kernel maps the pages of the program's file around every page it faults
   in, each of them brought about 64 KiB into the installer's resident memory: half a megabyte
   in all, more than the rest of its code. Both go after .fini, which every exit runs, so that
   the installer's own code, the C++ runtime's and .fini lie together whether the run hashes
   or not, and the code a run with a block adds follows on from them. An object missing here
   (a library built otherwise) only stays with the rest. The list is what a stored install
   runs (valgrind --tool=callgrind, bench/README.md); --trust's Ed25519 code is used too seldom
   to earn a place. */
SECTIONS
{
  .text.crypto_run :
  {
    *libgcrypt.a:libgcrypt_la-visibility.o(.text .text.*)
    *libgcrypt.a:libgcrypt_la-global.o(.text .text.*)
    *libgcrypt.a:libgcrypt_la-misc.o(.text .text.*)
    *libgcrypt.a:libgcrypt_la-fips.o(.text .text.*)
    *libgcrypt.a:libgcrypt_la-hwfeatures.o(.text .text.*)
    *libgcrypt.a:libgcrypt_la-hwf-x86.o(.text .text.*)
    *libgcrypt.a:libgcrypt_la-stdmem.o(.text .text.*)
    *libgcrypt.a:libgcrypt_la-secmem.o(.text .text.*)
    *libgcrypt.a:random.o(.text .text.*)
    *libgcrypt.a:random-csprng.o(.text .text.*)
    *libgcrypt.a:cipher.o(.text .text.*)
    *libgcrypt.a:mac.o(.text .text.*)
    *libgcrypt.a:pubkey.o(.text .text.*)
    *libgcrypt.a:primegen.o(.text .text.*)
    *libgcrypt.a:mpiutil.o(.text .text.*)
    *libgcrypt.a:md.o(.text .text.*)
    *libgcrypt.a:hash-common.o(.text .text.*)
    *libgcrypt.a:sha256*.o(.text .text.*)
    *libgpg-error.a:libgpg_error_la-visibility.o(.text .text.*)
    *libgpg-error.a:libgpg_error_la-init.o(.text .text.*)
    *libgpg-error.a:libgpg_error_la-syscall-clamp.o(.text .text.*)
    *libgpg-error.a:libgpg_error_la-posix-lock.o(.text .text.*)
    *libgpg-error.a:libgpg_error_la-estream.o(.text .text.*)
  }
  .text.crypto_unused :
  {
    *libgcrypt.a:*(.text .text.*)
    *libgpg-error.a:*(.text .text.*)
  }
}
INSERT AFTER .fini;
