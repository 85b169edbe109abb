#!/usr/bin/env bash
# Signing, as scripts/windows --sign does it, with a throwaway certificate authority: the packaging
# step signs the executable before it packs it, the uninstaller inside the installer and the
# installer; each signature holds against that authority alone, also once installed under Wine;
# a wrong password fails the step, the password shows in no log, a timestamp server is asked
# when one is given; and the build without a certificate is unsigned.
#   signing_under_wine.sh UNSIGNED_ZIP UNSIGNED_SETUP PACKAGE_SCRIPT PACKAGE_STEP...
set -euo pipefail
unsigned_zip=$1 unsigned_setup=$2 package_script=$3
shift 3
step=("$@")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_env.sh"
wine_guard
source "$here/../../scripts/lib/x_session.sh"

# signed FILE: the signature holds against our authority alone.
signed() {
    osslsigncode verify -CAfile "$work/ca.pem" -in "$1" >"$work/verify.out" 2>&1 &&
        grep -q 'Signature verification: ok' "$work/verify.out" &&
        grep -q 'Subject: /CN=Tovaro Test Signer' "$work/verify.out"
}
unsigned() {
    ! osslsigncode verify -in "$1" >"$work/verify.out" 2>&1 &&
        grep -q 'No signature found' "$work/verify.out"
}

mkdir "$work/unsigned"
unzip -q "$unsigned_zip" -d "$work/unsigned"
for file in "$unsigned_setup" "$work"/unsigned/*/tovaro-cert-tool.exe; do
    unsigned "$file" || fail "$(basename "$file") of the build without --sign is signed"
done

# An authority and a code-signing certificate issued by it, which no machine trusts.
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj '/CN=Tovaro Test CA' -addext 'basicConstraints=critical,CA:TRUE' \
    -addext 'keyUsage=critical,keyCertSign,cRLSign' 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
    -subj '/CN=Tovaro Test Signer' 2>/dev/null
printf '%s\n' 'basicConstraints=CA:FALSE' 'keyUsage=critical,digitalSignature' \
    'extendedKeyUsage=codeSigning' >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile signer.ext -out signer.pem 2>/dev/null
# What a shell would split or expand, to show that the password reaches osslsigncode whole.
password="s3cret pass'\"\$HOME;x"
openssl pkcs12 -export -in signer.pem -inkey signer.key -certfile ca.pem -out signer.pfx \
    -passout fd:3 3< <(printf '%s' "$password")

# package OUT_DIR: the packaging step into OUT_DIR, with the signing environment as given.
package() {
    mkdir -p "$1"
    "${step[@]}" -DZIP="$1/tool.zip" -DSETUP="$1/tool-setup.exe" -DSTAGE="$1/stage" \
        -P "$package_script" >"$1.log" 2>&1
}

export TOVARO_SIGN_PFX=$work/signer.pfx TOVARO_SIGN_PASSWORD=$password TOVARO_SIGN_TIMESTAMP=
package "$work/signed" || { cat "$work/signed.log" >&2; fail "the signed packaging failed"; }
! grep -rqF "$password" "$work/signed.log" "$work/signed/stage" ||
    fail "the password is in the packaging's log or stage"
mkdir "$work/zip"
unzip -q "$work/signed/tool.zip" -d "$work/zip"
zipped=$(ls -d "$work"/zip/*/)
signed "$zipped/tovaro-cert-tool.exe" ||
    fail "the zip's executable is not signed: $(cat "$work/verify.out")"
signed "$work/signed/tool-setup.exe" || fail "the installer is not signed: $(cat "$work/verify.out")"
# Only the executable: the DLLs are Qt's and MinGW's, not ours to vouch for.
for file in "$zipped"/*.dll; do
    unsigned "$file" || fail "$(basename "$file") was signed"
done

# Installed, as Windows would run them: the installer's integrity check passes with the signature
# appended, and what it writes is signed, the uninstaller too.
cp -al "$WINEPREFIX" "$work/prefix"
for file in "$WINEPREFIX"/*.reg; do cp --remove-destination "$file" "$work/prefix/"; done
export WINEPREFIX=$work/prefix
before_exit() { wineserver -k 2>/dev/null || true; }
installed="$WINEPREFIX/drive_c/Program Files/Tovaro Cert Tool"
wine_run "$work/signed/tool-setup.exe" /S || fail "the signed installer failed"
wineserver -w
for file in tovaro-cert-tool.exe uninstall.exe; do
    signed "$installed/$file" || fail "the installed $file is not signed: $(cat "$work/verify.out")"
done
cmp -s "$zipped/tovaro-cert-tool.exe" "$installed/tovaro-cert-tool.exe" ||
    fail "the installer's executable is not the zip's"
wine_run "$installed/uninstall.exe" /S || fail "the signed uninstaller failed"
wineserver -w
[ ! -e "$installed/tovaro-cert-tool.exe" ] || fail "the signed uninstaller left the executable"

# A wrong password stops the step before anything is packed.
TOVARO_SIGN_PASSWORD=wrong package "$work/wrong" && fail "packaging with a wrong password passed"
[ ! -e "$work/wrong/tool.zip" ] && [ ! -e "$work/wrong/tool-setup.exe" ] ||
    fail "a wrong password still made packages"

# The timestamp server given is asked for a timestamp: a local one that records the request and
# turns it down, so nothing leaves the machine and the signing fails as it must without it.
perl -MIO::Socket::INET -e '
    my $server = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 1,
        ReuseAddr => 1) or die "listen: $!";
    open(my $port, ">", "$ARGV[0].tmp") or die; print $port $server->sockport, "\n"; close $port;
    rename("$ARGV[0].tmp", $ARGV[0]);
    my $client = $server->accept or die;
    my $head = "";
    while (my $line = <$client>) { $head .= $line; last if $line =~ /^\r?\n$/ }
    open(my $out, ">", $ARGV[1]) or die; print $out $head; close $out;
    print $client "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
    close $client;' "$work/tsa.port" "$work/tsa.request" &
pids+=("$!")
for _ in $(seq 100); do [ -s "$work/tsa.port" ] && break; sleep 0.05; done
[ -s "$work/tsa.port" ] || fail "the local timestamp server did not start"
TOVARO_SIGN_TIMESTAMP=http://127.0.0.1:$(cat "$work/tsa.port")/tsa package "$work/stamped" &&
    fail "signing passed although the timestamp server refused"
grep -q '^POST /tsa ' "$work/tsa.request" && grep -qi 'application/timestamp-query' \
    "$work/tsa.request" || fail "the timestamp server was not asked: $(cat "$work/stamped.log")"
echo "ok: executable, uninstaller and installer signed and verified, also installed;" \
    "wrong password refused; timestamp server asked; the unsigned build unsigned"
