# Sourced by scripts/demo.sh, scripts/check and .ci/run: installs the Debian packages of the
# given kinds (build, test) from scripts/packages.txt that are not installed yet, with apt-get.
#   install_packages build        what the build needs
#   install_packages build test   everything

install_packages() {
  local list
  list="$(dirname "${BASH_SOURCE[0]}")/packages.txt"
  local wanted=() missing=() name kind
  while read -r name kind _; do
    case "$name" in ''|'#'*) continue ;; esac
    for k in "$@"; do
      if [ "$kind" = "$k" ]; then wanted+=("$name"); fi
    done
  done < "$list"
  for name in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" \
      || missing+=("$name")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "These packages are missing: ${missing[*]}" >&2
      echo "Install them as root: apt-get install ${missing[*]}" >&2
      return 1
    fi
    sudo=(sudo)
  fi
  echo "== installing with apt-get: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
