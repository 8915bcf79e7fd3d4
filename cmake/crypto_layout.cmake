# Where the statically linked libgcrypt and libgpg-error go in the installer's file.
#
# An installation with an integrity block runs a few of their objects: the libraries' start-up,
# the hash dispatch and SHA-256. Left where the link order puts them, these lie spread over
# almost a megabyte of cipher and public-key code (and 200 KB of its tables) that the installer
# never runs, and since the kernel maps the pages of the program's file around every page it
# faults in (64 KiB at a time), each of them brought its neighbourhood into the installer's
# resident memory: 0.7 MiB in all, more than the rest of its code. The linker script made here
# puts the objects a run uses together, their code and their tables each, and the rest of the
# two libraries after them. Both go after .fini and .gcc_except_table, so that the installer's
# own code and data, the C++ runtime's and .fini (which every exit runs) lie together whether
# the run hashes or not. An object missing from a library built otherwise is simply not placed.
#
# The list is what a stored install runs (valgrind --tool=callgrind over the installer, its
# functions looked up in a link map: bench/README.md); --trust's Ed25519 code is used too
# seldom to earn a place. GNU ld and lld take the script's INSERT; gold does not.
set(JEX_CRYPTO_RUN_OBJECTS
  libgcrypt.a:libgcrypt_la-visibility.o libgcrypt.a:libgcrypt_la-global.o
  libgcrypt.a:libgcrypt_la-misc.o libgcrypt.a:libgcrypt_la-fips.o
  libgcrypt.a:libgcrypt_la-hwfeatures.o libgcrypt.a:libgcrypt_la-hwf-x86.o
  libgcrypt.a:libgcrypt_la-stdmem.o libgcrypt.a:libgcrypt_la-secmem.o
  libgcrypt.a:random.o libgcrypt.a:random-csprng.o libgcrypt.a:cipher.o libgcrypt.a:mac.o
  libgcrypt.a:pubkey.o libgcrypt.a:primegen.o libgcrypt.a:mpiutil.o libgcrypt.a:md.o
  libgcrypt.a:hash-common.o libgcrypt.a:sha256*.o
  libgpg-error.a:libgpg_error_la-visibility.o libgpg-error.a:libgpg_error_la-init.o
  libgpg-error.a:libgpg_error_la-syscall-clamp.o libgpg-error.a:libgpg_error_la-posix-lock.o
  libgpg-error.a:libgpg_error_la-estream.o)

# One output section pair per kind: KIND is text or rodata, after the output section AFTER.
function(jex_crypto_sections out kind after)
  set(used "")
  foreach(object ${JEX_CRYPTO_RUN_OBJECTS})
    string(APPEND used "    *${object}(.${kind} .${kind}.*)\n")
  endforeach()
  string(CONCAT sections "SECTIONS\n{\n  .${kind}.crypto_run :\n  {\n${used}  }\n"
         "  .${kind}.crypto_unused :\n  {\n"
         "    *libgcrypt.a:*(.${kind} .${kind}.*)\n"
         "    *libgpg-error.a:*(.${kind} .${kind}.*)\n  }\n}\nINSERT AFTER ${after};\n")
  set(${out} "${sections}" PARENT_SCOPE)
endfunction()
jex_crypto_sections(jex_crypto_text text .fini)
jex_crypto_sections(jex_crypto_rodata rodata .gcc_except_table)
set(JEX_CRYPTO_LAYOUT ${CMAKE_BINARY_DIR}/crypto_layout.ld)
file(CONFIGURE OUTPUT ${JEX_CRYPTO_LAYOUT}
     CONTENT "/* Made by cmake/crypto_layout.cmake, which says why. */\n${jex_crypto_text}${jex_crypto_rodata}")

function(jex_crypto_layout target)
  if(JEX_GCRYPT_STATIC AND JEX_GPG_ERROR_STATIC AND
     NOT "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}" MATCHES "fuse-ld=gold")
    target_link_options(${target} PRIVATE "-Wl,-T,${JEX_CRYPTO_LAYOUT}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${JEX_CRYPTO_LAYOUT})
  endif()
endfunction()
