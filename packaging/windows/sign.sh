#!/usr/bin/env bash
# Signs a Windows executable in place with Authenticode (SHA-256), for the packaging step and
# makensis' finalize hooks:
#   sign.sh FILE
# with TOVARO_SIGN_PFX the certificate and its key (PKCS#12), TOVARO_SIGN_PASSWORD its
# password and, optionally, TOVARO_SIGN_TIMESTAMP the URL of an RFC 3161 timestamp server.
# The password reaches osslsigncode through a pipe, never on a command line that ps would show.
set -euo pipefail
file=$1
: "${TOVARO_SIGN_PFX:?no certificate to sign with}"
[ -f "$TOVARO_SIGN_PFX" ] || { echo "sign.sh: no certificate $TOVARO_SIGN_PFX" >&2; exit 1; }

options=(-pkcs12 "$TOVARO_SIGN_PFX" -h sha256 -n "Tovaro 5816K Certificate Tool")
# Without a timestamp, Windows stops trusting the signature once the certificate expires.
[ -z "${TOVARO_SIGN_TIMESTAMP:-}" ] || options+=(-ts "$TOVARO_SIGN_TIMESTAMP")

# osslsigncode will not overwrite a file: it writes beside it, and the move replaces it whole.
scratch=$(mktemp -d "$(dirname "$file")/.signing.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# printf is a builtin: the password is in no process' arguments.
osslsigncode sign "${options[@]}" -readpass /dev/fd/3 -in "$file" -out "$scratch/signed" \
    3< <(printf '%s' "${TOVARO_SIGN_PASSWORD:-}") >"$scratch/log" 2>&1 ||
    { cat "$scratch/log" >&2; echo "sign.sh: signing $file failed" >&2; exit 1; }
chmod --reference="$file" "$scratch/signed"
mv -f "$scratch/signed" "$file"
