#!/bin/sh
# Installs the Debian packages the build and the tests need. Quick and silent
# when everything is already there; needs root (apt-get) otherwise.
set -eu

PACKAGES="build-essential cmake pkg-config
libglfw3-dev libglew-dev libopenal-dev libenet-dev libdeflate-dev libinih-dev
liblodepng-dev libstb-dev libsndfile1-dev nlohmann-json3-dev libcpp-httplib-dev libmicrohttpd-dev
googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
xvfb xdotool imagemagick x11-utils mesa-utils libgl1-mesa-dri
python3 python3-enet fonts-dejavu-core xdg-utils util-linux
chromium chromium-driver python3-selenium
desktop-file-utils dpkg-dev fakeroot file"

missing=""
for p in $PACKAGES; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done

if [ -z "$missing" ]; then
    exit 0
fi

echo "setup: installing:$missing"
if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root:" >&2
    echo "    sudo apt-get install$missing" >&2
    echo "setup: (or run 'sudo ./scripts/setup.sh' once, then make again)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq || apt-get update
apt-get install -y -qq --no-install-recommends $missing
