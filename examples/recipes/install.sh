# The steps of README.md's Install and Uninstall, each part below a "# ---"
# line, which the README quotes word for word. Not a script to run whole:
# scripts/check-package.sh runs each part on its own, from the sources of
# the release archive, and those that need root only as root.

# --- packages
apt-get update
apt-get install -y git cmake ninja-build g++ dpkg-dev file man-db less cron

# --- build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build

# --- install
cmake --install build --strip

# --- uninstall
cmake -P build/uninstall.cmake

# --- package
(cd build && cpack -G DEB)

# --- package-install
dpkg -i build/keltos_*.deb

# --- package-uninstall
dpkg -r keltos
