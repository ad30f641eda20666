# Sourced by the registry checks: `wine reg query` of a key in each prefix the program's tests ran
# in (ORV_KELVAS_PREFIXES, colon-separated, one per part; else the current prefix), output joined.
# shellcheck shell=bash
kelvas_reg_query() {
  local p prefixes=()
  IFS=: read -r -a prefixes <<<"${ORV_KELVAS_PREFIXES:-$WINEPREFIX}"
  for p in "${prefixes[@]}"; do
    [ -d "$p" ] || continue
    WINEPREFIX=$p "$ORV_WINE64" reg query "$1" 2>/dev/null | tr -d '\r' || true
  done
}
