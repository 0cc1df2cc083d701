# Fails when the DLL holds an aligned 256-bit move. GCC cannot keep the Win64
# stack 32-byte aligned, so such a move on a spilled __m256 faults at random;
# the toolchain file makes the assembler emit unaligned moves instead.
# Arguments: -DDLL=... -DOBJDUMP=...
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${DLL} OUTPUT_VARIABLE code RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -d ${DLL} failed (${status})")
endif()
string(REGEX MATCHALL "vmov(aps|apd|dqa|dqa32|dqa64|ntdqa)[ \t]+[^\n]*%ymm[^\n]*" aligned "${code}")
list(LENGTH aligned count)
if(count GREATER 0)
  list(GET aligned 0 first)
  message(FATAL_ERROR "${DLL}: ${count} aligned 256-bit moves, e.g. '${first}'")
endif()
