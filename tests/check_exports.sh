#!/bin/sh
# Checks the dynamic symbol table of librkoss: every defined symbol is a JNI
# entry point, a callback of the install library family, or part of the rkoss
# namespace; the callbacks are all there.
set -eu
lib=$1
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}' | c++filt)
callbacks="interactive_pkgadd interactive_pkgrm start_pkgadd end_pkgadd progress_init progress_done progress_cleanup cleanup_and_exit"
status=0
for cb in $callbacks; do
  echo "$symbols" | grep -qx "$cb" || { echo "missing callback: $cb"; status=1; }
done
unexpected=$(echo "$symbols" | grep -v -E '^(Java_[A-Za-z0-9_]+|rkoss::.*|(typeinfo|typeinfo name|vtable) for rkoss::.*)$' \
  | grep -v -x -E "$(echo "$callbacks" | tr ' ' '|')" || true)
if [ -n "$unexpected" ]; then
  echo "symbols outside the public interface:"
  echo "$unexpected"
  status=1
fi
[ $status -eq 0 ] && echo "exports: $(echo "$symbols" | wc -l) symbols, all public"
exit $status
