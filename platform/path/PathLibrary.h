// File-name expansion.
#pragma once

// Answers a new heap string (release with free()) holding `name` with a
// leading "~" or "~user" replaced by the home directory and every "$VAR" or
// "${VAR}" replaced by the variable's value (an unset variable expands to
// nothing). Never NULL: out of memory ends the process.
char* ExpandPathname(const char* name);
