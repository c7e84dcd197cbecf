// The compiler-specific attributes the agent uses, behind plain names, so the
// rest of the sources stay standard C++17. Other compilers get the names as
// no-ops: both attributes only help the compiler, they change no behaviour.
#pragma once

#if defined(__GNUC__)
// Checks the arguments of a printf-style function against its format text.
#define NTAGENT_PRINTF_FORMAT(format_index, first_arg_index) \
  __attribute__((format(printf, format_index, first_arg_index)))
// Realigns the stack on entry; for an entry point that the system calls with
// only the 4-byte alignment that 32-bit Windows guarantees.
#define NTAGENT_ENTRY_POINT __attribute__((force_align_arg_pointer))
#else
#define NTAGENT_PRINTF_FORMAT(format_index, first_arg_index)
#define NTAGENT_ENTRY_POINT
#endif
