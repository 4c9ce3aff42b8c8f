#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, generates the decimal-comma
# locale the tests read numbers under, and installs the page's npm packages from its lock. Quiet
# and quick when everything is already there; runs apt-get and localedef (as root, or through
# sudo) only for what is missing.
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
    # The Vorta's web view (JUCE's WebKitGTK browser), and the page's tests: Debian's chromium
    # driven by playwright-core, and a virtual display for the real web view.
    libwebkit2gtk-4.0-dev
    libgtk-3-dev
    chromium
    xvfb
    xauth
    # woff2_decompress turns the page's Archivo fonts into the TrueType files the Fenlo editors embed.
    woff2
)

# The page is built and tested with Node.js and npm: Debian's, unless the machine has its own.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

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

if ((${#missing[@]} > 0)) || $needsLocale; then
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
fi

# The page's npm packages, exactly as its lock names them; again only when the lock changes.
page="$(cd "$(dirname "$0")/.." && pwd)/vorta_ui"
if [[ ! -f $page/node_modules/.package-lock.json || $page/package-lock.json -nt $page/node_modules/.package-lock.json ]]; then
    echo "install-deps: installing the page's npm packages"
    (cd "$page" && npm ci --no-audit --no-fund --loglevel=error)
fi
