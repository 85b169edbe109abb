#!/usr/bin/env bash
# Signing, as scripts/windows --sign does it, with a throwaway certificate authority: the packaging
# step signs the executable before it packs it, the uninstaller inside the installer and the
# installer, each timestamped by the server given; each signature and timestamp holds against
# that authority alone, also once installed under Wine; a wrong password fails the step, the
# password shows in no log; and the build without a certificate is unsigned.
#   signing_under_wine.sh UNSIGNED_ZIP UNSIGNED_SETUP PACKAGE_SCRIPT PACKAGE_STEP...
set -euo pipefail
unsigned_zip=$1 unsigned_setup=$2 package_script=$3
shift 3
step=("$@")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_env.sh"
wine_guard
source "$here/../lib/test_lib.sh"

# signed FILE: the signature and its timestamp hold against our authority alone.
signed() {
    osslsigncode verify -CAfile "$work/ca.pem" -TSA-CAfile "$work/ca.pem" -in "$1" \
        >"$work/verify.out" 2>&1 &&
        grep -q '^Signature verification: ok' "$work/verify.out" &&
        grep -q 'Timestamp Server Signature verification: ok' "$work/verify.out" &&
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

# An authority, and a code-signing and a timestamping certificate issued by it, which no machine
# trusts.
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
openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj '/CN=Tovaro Test TSA' \
    2>/dev/null
printf '%s\n' 'basicConstraints=CA:FALSE' 'keyUsage=critical,digitalSignature' \
    'extendedKeyUsage=critical,timeStamping' >tsa.ext
openssl x509 -req -in tsa.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile tsa.ext -out tsa.pem 2>/dev/null
# What a shell would split or expand, to show that the password reaches osslsigncode whole.
password="s3cret pass'\"\$HOME;x"
openssl pkcs12 -export -in signer.pem -inkey signer.key -certfile ca.pem -out signer.pfx \
    -passout fd:3 3< <(printf '%s' "$password")

# A timestamp server on this machine, openssl's, so that nothing leaves it; it notes each request.
printf '%s\n' '[tsa]' 'default_tsa = tsa_config' '[tsa_config]' "serial = $work/tsa.serial" \
    'signer_digest = sha256' 'default_policy = 1.2.3.4.1' 'digests = sha256, sha1' \
    'ess_cert_id_alg = sha256' >tsa.cnf
echo 01 >tsa.serial
perl -MIO::Socket::INET -e '
    my $dir = $ARGV[0];
    my $server = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 5,
        ReuseAddr => 1) or die "listen: $!";
    open(my $port, ">", "$dir/tsa.port.tmp") or die; print $port $server->sockport, "\n";
    close $port;
    rename("$dir/tsa.port.tmp", "$dir/tsa.port");
    while (my $client = $server->accept) {
        binmode $client;
        my ($head, $length) = ("", 0);
        while (my $line = <$client>) {
            $head .= $line;
            $length = $1 if $line =~ /^Content-Length:\s*(\d+)/i;
            last if $line =~ /^\r?\n$/;
        }
        read($client, my $query, $length);
        open(my $log, ">>", "$dir/tsa.requests") or die; print $log $head; close $log;
        open(my $q, ">", "$dir/tsa.query") or die; binmode $q; print $q $query; close $q;
        system("openssl ts -reply -config $dir/tsa.cnf -queryfile $dir/tsa.query" .
            " -signer $dir/tsa.pem -inkey $dir/tsa.key -chain $dir/ca.pem" .
            " -out $dir/tsa.reply >/dev/null 2>&1") == 0 or die "openssl ts failed";
        open(my $r, "<", "$dir/tsa.reply") or die; binmode $r;
        my $reply = do { local $/; <$r> };
        close $r;
        print $client "HTTP/1.0 200 OK\r\nContent-Type: application/timestamp-reply\r\n" .
            "Content-Length: " . length($reply) . "\r\n\r\n" . $reply;
        close $client;
    }' "$work" &
pids+=("$!")
wait_for_start "port from the local timestamp server" "$!" - test -s tsa.port || fail

# package OUT_DIR: the packaging step into OUT_DIR, with the signing environment as given.
package() {
    mkdir -p "$1"
    "${step[@]}" -DZIP="$1/tool.zip" -DSETUP="$1/tool-setup.exe" -DSTAGE="$1/stage" \
        -P "$package_script" >"$1.log" 2>&1
}

tsa_port=$(cat tsa.port)
export TOVARO_SIGN_PFX=$work/signer.pfx TOVARO_SIGN_PASSWORD=$password \
    TOVARO_SIGN_TIMESTAMP=http://127.0.0.1:$tsa_port/tsa
package "$work/signed" || { cat "$work/signed.log" >&2; fail "the signed packaging failed"; }
[ "$(grep -c '^POST /tsa ' tsa.requests)" -eq 3 ] ||
    fail "not one timestamp request for each of the three files: $(cat tsa.requests)"
export TOVARO_SIGN_TIMESTAMP=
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
wine_prefix_copy "$work/prefix"
test_atexit 'wineserver -k 2>/dev/null || true'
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
echo "ok: executable, uninstaller and installer signed and timestamped, verified, also" \
    "installed; wrong password refused; the unsigned build unsigned"
