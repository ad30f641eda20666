# Sourced by the registry checks: `wine reg query` of a key in each prefix the program's tests ran
# in (ORV_KELVAS_PREFIXES, colon-separated, one per part; else the current prefix), output joined.
# A Wine start per prefix costs seconds, so only prefixes whose saved registry names the key's
# last part are asked.
# shellcheck shell=bash
kelvas_reg_query() {
  local p prefixes=()
  IFS=: read -r -a prefixes <<<"${ORV_KELVAS_PREFIXES:-$WINEPREFIX}"
  for p in "${prefixes[@]}"; do
    grep -Fqi -- "\\\\${1##*\\}]" "$p/user.reg" "$p/system.reg" 2>/dev/null || continue
    WINEPREFIX=$p "$ORV_WINE64" reg query "$1" 2>/dev/null | tr -d '\r' || true
  done
}
