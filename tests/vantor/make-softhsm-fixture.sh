#!/usr/bin/env bash
# Creates certificates with openssl and provisions SoftHSM2 tokens with pkcs11-tool in DIR:
#   alpha (PIN 1234): containers with exchange-only, signature-only and both pairs, a root and an
#                     intermediate CA certificate, a certificate without CN, an Ed25519 certificate
#   beta  (PIN 1234): one container
#   gamma (PIN 1234): empty, for login failures
#   delta (PIN 1234): 70 containers of one public key each, only when the second argument is "many"
# Prints nothing on success; the SoftHSM2 configuration is DIR/softhsm2.conf.
set -euo pipefail
dir=$1
module=${SOFTHSM2_MODULE:-/usr/lib/softhsm/libsofthsm2.so}
mkdir -p "$dir/tokens" "$dir/pki"
cat > "$dir/softhsm2.conf" <<CONF
directories.tokendir = $dir/tokens
objectstore.backend = file
log.level = ERROR
slots.removable = false
CONF
export SOFTHSM2_CONF=$dir/softhsm2.conf
cd "$dir/pki"

ext() { printf '%s\n' "$@" > "$1.ext.tmp"; }
ca_ext=$'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign'

openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 -sha256 \
  -subj "/O=Test Org/CN=Test Root CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout sub.key -out sub.csr -subj "/O=Test Org/CN=Test Sub CA" 2>/dev/null
printf '%s\n' "$ca_ext" > ca.ext
openssl x509 -req -in sub.csr -CA root.pem -CAkey root.key -set_serial 0x1A2B3C -days 3650 -sha256 \
  -extfile ca.ext -out sub.pem 2>/dev/null

# issue NAME KEYALG SUBJECT KEYUSAGE SERIAL
issue() {
  local name=$1 alg=$2 subj=$3 ku=$4 serial=$5
  case $alg in
    rsa) openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$name.key" 2>/dev/null ;;
    ec) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$name.key" 2>/dev/null ;;
    ed25519) openssl genpkey -algorithm ED25519 -out "$name.key" 2>/dev/null ;;
  esac
  openssl req -new -key "$name.key" -out "$name.csr" -subj "$subj" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,%s\n' "$ku" > "$name.ext"
  openssl x509 -req -in "$name.csr" -CA sub.pem -CAkey sub.key -set_serial "$serial" -days 30 \
    -extfile "$name.ext" -out "$name.pem" 2>/dev/null
  openssl x509 -in "$name.pem" -outform DER -out "$name.der"
  openssl pkcs8 -topk8 -nocrypt -in "$name.key" -outform DER -out "$name.key.der"
  openssl pkey -in "$name.key" -pubout -outform DER -out "$name.pub.der"
}
issue exch rsa "/O=Test Org/CN=Alice Exchange" keyEncipherment,dataEncipherment 0x0100
issue sign ec "/O=Test Org/CN=Alice Signature" digitalSignature,nonRepudiation 0x0200
issue both1 rsa "/O=Test Org/CN=Bob Exchange" keyEncipherment 0x0301
issue both2 rsa "/O=Test Org/CN=Bob Signature" digitalSignature 0x0302
issue nocn rsa "/O=Plain Org/OU=Unit" digitalSignature 0x0400
issue odd ed25519 "/CN=Odd Key" digitalSignature 0x0500
issue beta rsa "/CN=Beta User" digitalSignature,keyEncipherment 0x0600
openssl x509 -in root.pem -outform DER -out root.der
openssl x509 -in sub.pem -outform DER -out sub.der

for t in alpha beta gamma; do
  softhsm2-util --init-token --free --label "$t" --pin 1234 --so-pin 12345678 >/dev/null
done

put() { # put TOKEN FILE TYPE ID LABEL
  pkcs11-tool --module "$module" --token-label "$1" --login --pin 1234 -w "$2" -y "$3" -d "$4" -a "$5" \
    >/dev/null 2>&1
}
pair() { # pair TOKEN NAME ID LABEL
  put "$1" "$2.key.der" privkey "$3" "$4"
  put "$1" "$2.pub.der" pubkey "$3" "$4"
  put "$1" "$2.der" cert "$3" "$4"
}
pair alpha exch 01 "Exchange Only"
pair alpha sign 02 "Sign Only"
pair alpha both1 03 "Both Pairs"
pair alpha both2 04 "Both Pairs"
pair alpha nocn 05 "No CN"
put alpha odd.der cert 06 "Odd Key"
put alpha root.der cert 10 "Root CA"
put alpha sub.der cert 11 "Sub CA"
pair beta beta 01 "Beta Cont"
if [ "${2:-}" = many ]; then
  softhsm2-util --init-token --free --label delta --pin 1234 --so-pin 12345678 >/dev/null
  for i in $(seq -w 1 70); do put delta beta.pub.der pubkey "$i" "Container $i"; done
fi
