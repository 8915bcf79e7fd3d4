// The display class a host reports, from JEX_DISPLAY, which both hosts read: the machines JEX
// runs on have no display adapter a DOS program could detect.

#pragma once

namespace jex {

// The adapter code that a JEX_DISPLAY value asks for: none, cga, ega, vga or xga in any case,
// or an adapter code from 1 to 10; VGA for nullptr or anything else.
int parse_display(const char* value);

}  // namespace jex
