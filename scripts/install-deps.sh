#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, and generates the decimal-comma
# locale the tests read numbers under. Quiet and quick when everything is already there; runs
# apt-get and localedef (as root, or through sudo) only for what is missing.
set -euo pipefail

packages=(
    build-essential
    cmake
    git
    pkg-config
    ninja-build
    ccache
    juce-modules-source
    libgtest-dev
    libgmock-dev
    libbenchmark-dev
    clang
    libclang-rt-14-dev
    libebur128-dev
    libcpp-httplib-dev
    libcurl4-openssl-dev
    libsecret-1-dev
    gnome-keyring
    dbus-daemon
    locales
)

# The tests prove that display texts read the same under a locale whose decimal mark is a comma.
testLocale=de_DE.UTF-8

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
    [[ $status == ii* ]] || missing+=("$p")
done

# grep reads the whole list (no -q), so locale never sees a closed pipe under pipefail.
needsLocale=false
locale -a 2>/dev/null | grep -ix 'de_DE\.utf-\?8' >/dev/null || needsLocale=true

((${#missing[@]} == 0)) && ! $needsLocale && exit 0

wanted=("${missing[@]}")
$needsLocale && wanted+=("the locale ${testLocale}")

sudo=()
if ((EUID != 0)); then
    command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install ${wanted[*]}" >&2; exit 1; }
    sudo=(sudo)
fi

if ((${#missing[@]} > 0)); then
    echo "install-deps: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if $needsLocale; then
    echo "install-deps: generating the locale ${testLocale}"
    "${sudo[@]}" localedef -i de_DE -c -f UTF-8 "${testLocale}"
fi
