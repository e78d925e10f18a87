#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when some are missing.
set -euo pipefail
# With the argument "fuzz": also the compiler and fuzzer runtime of `make fuzz`.
pkgs=(cmake ninja-build g++ make binutils rapidjson-dev libflatbuffers-dev flatbuffers-compiler
      libgtest-dev libgmock-dev libbenchmark-dev libhwy-dev pkg-config clang-format)
# The benchmarks' peers, never a dependency of the libraries: installed so that every machine measures beside them.
pkgs+=(libxnnpack-dev libpthreadpool-dev libdnnl-dev)
if [ "${1:-}" = fuzz ]; then
    pkgs+=(clang-16 libclang-rt-16-dev)
fi
missing=()
for p in "${pkgs[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
