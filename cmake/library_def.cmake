# Writes OUT: the export list IN that the linker wrote, headed by the LIBRARY line that
# names the DLL, so that an import library made from it (lib /def:, dlltool -d) loads DLL.
# Arguments: -DIN=... -DOUT=... -DDLL=...
file(READ ${IN} exports)
file(WRITE ${OUT} "LIBRARY \"${DLL}\"\n${exports}")
