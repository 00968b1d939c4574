#!/usr/bin/env bash
# Installs what the build and tests need. As root, missing Debian packages come from
# apt-get; otherwise the missing packages are named and the script fails.
# Usage: install-deps.sh [--with-qemu] [--with-browser]
#   --with-browser: headless Chromium and a Japanese font for the setup viewer's browser test
set -euo pipefail
want_qemu=0
want_browser=0
for arg in "$@"; do
  case "$arg" in
    --with-qemu) want_qemu=1 ;;
    --with-browser) want_browser=1 ;;
    *) echo "install-deps: unknown option $arg" >&2; exit 2 ;;
  esac
done

missing=()
need_cmd() { command -v "$1" >/dev/null 2>&1 || missing+=("$2"); }
need_file() { [ -e "$1" ] || missing+=("$2"); }

need_cmd cmake cmake
need_cmd ninja ninja-build
need_cmd clang++ clang
need_cmd lld-link lld
need_cmd llvm-readobj llvm
need_cmd g++ g++
need_file /usr/include/gtest/gtest.h libgtest-dev
need_file /usr/include/openssl/evp.h libssl-dev
# msgfmt --check on the setup strings' PO exports (tools/formspo).
need_cmd msgfmt gettext
# libFuzzer and the sanitizer runtimes for clang.
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || missing+=(libclang-rt-14-dev)
if [ $want_qemu = 1 ]; then
  need_cmd qemu-system-x86_64 qemu-system-x86
  ls /usr/share/OVMF/OVMF_CODE*.fd >/dev/null 2>&1 || missing+=(ovmf)
  # The camera served on QEMU's USB bus (tools/camera_usbredir) speaks USB redirection.
  need_file /usr/include/usbredirparser.h libusbredirparser-dev
fi
if [ $want_browser = 1 ]; then
  command -v chromium >/dev/null 2>&1 || command -v chromium-browser >/dev/null 2>&1 || missing+=(chromium)
  # Japanese and Chinese prompts in the viewer's screenshots (otherwise drawn as boxes).
  fc-list :lang=ja 2>/dev/null | grep -q . || missing+=(fonts-ipafont-gothic)
fi

[ ${#missing[@]} -eq 0 ] && exit 0
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "install-deps: missing Debian packages: ${missing[*]}" >&2
  echo "install-deps: run as root, or: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
