#!/usr/bin/env bash
# Rebuilds the demo's Windows program files: the same small DLL with a version resource, once in the old
# version that the user has installed and once in the new one that the maker publishes.
# Needs mingw-w64 (x86_64-w64-mingw32-gcc and -windres); the results are committed, so the demo needs neither.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/stub.c" <<'C'
int __stdcall DllMainCRTStartup(void* module, unsigned long reason, void* reserved) {
    (void)module; (void)reason; (void)reserved;
    return 1;
}
C

# name, description, old version, new version
files=(
  "corelib.bpl|Korvel Arbis core library|3.1.1.4|3.2.0.0"
  "printlib.bpl|Korvel Arbis printing|3.1.1.4|3.1.1.4"
  "arbis.exe|Korvel Arbis|3.1.0.9|3.2.0.0"
  "guide.bpl|Korvel Arbis guide|1.0.0.3|1.1.0.0"
  "shipsimportwizard.bpl|Ships import wizard|2.0.0.0|2.0.1.0"
)

for entry in "${files[@]}"; do
  IFS='|' read -r name description old new <<<"$entry"
  for side in old new; do
    version=${!side}
    commas=${version//./,}
    cat >"$work/res.rc" <<RC
1 VERSIONINFO
FILEVERSION $commas
PRODUCTVERSION $commas
FILEOS 0x40004
FILETYPE 0x2
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "081A04E2"
    BEGIN
      VALUE "CompanyName", "Korvel"
      VALUE "FileDescription", "$description"
      VALUE "FileVersion", "$version"
      VALUE "OriginalFileName", "$name"
      VALUE "ProductName", "Korvel Arbis"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x081A, 1250
  END
END
RC
    x86_64-w64-mingw32-windres "$work/res.rc" -O coff -o "$work/res.o"
    mkdir -p "fixtures/$side"
    x86_64-w64-mingw32-gcc -shared -nostdlib -s -e DllMainCRTStartup -o "fixtures/$side/$name" \
      "$work/stub.c" "$work/res.o"
  done
done
ls -l fixtures/old fixtures/new
