#!/usr/bin/env bash
# Installs the Debian packages Kiv needs to build, test and run. Does nothing
# (and fetches nothing) when every one of them is already installed.
set -euo pipefail

packages=(
    # toolchain
    cmake ninja-build g++ ccache pkg-config mold
    # UI library (JUCE 7) and what its modules compile and link against
    juce-modules-source
    libpng-dev libjpeg-dev libfreetype-dev libfontconfig-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libasound2-dev libflac-dev libvorbis-dev libogg-dev
    # the web views' engine: WebKitGTK over GTK 3
    libwebkit2gtk-4.0-dev libgtk-3-dev
    # movies (the video previews' movie layer)
    libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
    # kernel-level libraries
    libpcre2-dev libexpat1-dev libutf8proc-dev libssl-dev zlib1g-dev libsqlite3-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev
    # an independent reader of sound files for the sound-file tests
    libsndfile1-dev
    # the JSON benchmark's reference (header-only)
    rapidjson-dev
    # the fuzz targets (scripts/fuzz.sh): clang and its libFuzzer runtime
    clang libclang-rt-14-dev
    # UI tests without a screen
    xvfb xauth libxtst6
    # a window manager that focuses new windows, for the end-to-end tests run under one
    openbox
    # reading drawn text back in the UI tests
    tesseract-ocr tesseract-ocr-eng
    # fonts the UI maps its font names to
    fonts-lato fonts-liberation2 fonts-dejavu-core
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    if [[ "$status" != "installed" ]]; then
        missing+=("$package")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "setup: installing ${missing[*]}"
if ((EUID == 0)); then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "setup: these packages are missing and installing them needs root (or sudo): ${missing[*]}" >&2
    exit 1
fi

"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
