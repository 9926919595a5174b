#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when they are missing.
# As root it runs apt-get; otherwise it prints the install line and stops.
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-httpserver-dev qt6-websockets-dev libargon2-dev libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-ibase libsqlite3-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    postgresql-15 firebird3.0-server firebird3.0-utils firebird-dev
    poppler-utils xvfb xauth libxlsxwriter-dev unzip openssl haproxy qt6-translations-l10n
    libreoffice-calc-nogui tidy chromium
    python3 clang-format clang-tidy
    chromium nodejs
    libssl-dev libsystemd-dev qt6-tools-dev qt6-l10n-tools
    dpkg-dev fakeroot file lintian desktop-file-utils man-db groff-base bash-completion systemd
)
# npm comes with some builds of nodejs; Debian's own is a package of its own.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

# The browser tests' npm packages, at the versions of their lock file.
install_browser_test_packages() {
    local folder
    folder=$(cd "$(dirname "$0")/.." && pwd)/tests/web/browser
    if [ ! -d "$folder/node_modules/playwright-core" ] || [ ! -d "$folder/node_modules/axe-core" ]; then
        (cd "$folder" && npm ci --no-audit --no-fund --silent)
    fi
}

if [ ${#missing[@]} -eq 0 ]; then
    install_browser_test_packages
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Firebird asks for its administrator password at install; the tests make their own server.
echo "firebird3.0-server shared/firebird/sysdba_password/first_install password ${PLA90100_FIREBIRD_INSTALL_PASSWORD:-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')}" |
    debconf-set-selections
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
install_browser_test_packages
