#!/usr/bin/env bash
# An OpenLDAP directory on loopback for the directory-login tests: slapd with its own slapd.conf
# and mdb database in the services folder (never the system's configuration), a plain port
# (which offers StartTLS) and an ldaps port, both with the test CA's server certificate, and a
# small tree: ou=Users (a password with a blank and a quote, a cn with a comma) and ou=Groups
# (Admins, Sales and "R/D").
#   slapd.sh start|stop     (ZOLT_SERVICES_DIR must be set; see scripts/services)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$ZOLT_SERVICES_DIR/slapd"
base="dc=zolt,dc=test"

# shellcheck source=free-port.bash
source "$here/free-port.bash"
# shellcheck source=process.bash
source "$here/process.bash"

stop() {
  stop_process "$dir"
}

# Whether the directory at URL answers a read of the base entry.
answers() {
  ldapsearch -x -H "$1" -b "$base" -s base -LLL dn > /dev/null
}

start() {
  stop
  rm -rf "$dir"
  mkdir -p "$dir/db"
  bash "$here/testca.sh" start
  local ca="$ZOLT_SERVICES_DIR/testca"
  local admin_pw="zolt admin pw" joe_pw="joe's pw \"1\"" ann_pw="ann pw" eve_pw="eve pw"
  local plain tls
  plain="$(free_port 23389 23489)"
  tls="$(free_port $((plain + 1)) 23589)"
  cat > "$dir/slapd.conf" <<CONF
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema
modulepath /usr/lib/ldap
moduleload back_mdb
pidfile $dir/slapd.pid
TLSCACertificateFile $ca/ca.pem
TLSCertificateFile $ca/server.pem
TLSCertificateKeyFile $ca/server.key
access to attrs=userPassword
  by self write
  by anonymous auth
  by * none
access to *
  by * read
database mdb
maxsize 16777216
suffix "$base"
rootdn "cn=admin,$base"
rootpw $(slappasswd -s "$admin_pw")
directory $dir/db
CONF
  cat > "$dir/tree.ldif" <<LDIF
dn: $base
objectClass: dcObject
objectClass: organization
o: Zolt test
dc: zolt

dn: ou=Users,$base
objectClass: organizationalUnit
ou: Users

dn: uid=joe,ou=Users,$base
objectClass: inetOrgPerson
uid: joe
cn: Joe
sn: Joe
userPassword: $joe_pw

dn: cn=Smith\, Ann,ou=Users,$base
objectClass: inetOrgPerson
uid: ann
cn: Smith, Ann
sn: Smith
userPassword: $ann_pw

dn: uid=eve,ou=Users,$base
objectClass: inetOrgPerson
uid: eve
cn: Eve
sn: Eve
userPassword: $eve_pw

dn: ou=Groups,$base
objectClass: organizationalUnit
ou: Groups

dn: cn=Admins,ou=Groups,$base
objectClass: groupOfNames
cn: Admins
member: uid=joe,ou=Users,$base

dn: cn=Sales,ou=Groups,$base
objectClass: groupOfNames
cn: Sales
member: uid=joe,ou=Users,$base
member: cn=Smith\, Ann,ou=Users,$base

dn: cn=R/D,ou=Groups,$base
objectClass: groupOfNames
cn: R/D
member: cn=Smith\, Ann,ou=Users,$base
member: uid=eve,ou=Users,$base
LDIF
  slapadd -f "$dir/slapd.conf" -l "$dir/tree.ldif" > "$dir/server.log" 2>&1
  # -d 0 keeps slapd in the foreground, so that its process id is the one stop ends.
  setsid slapd -d 0 -f "$dir/slapd.conf" -h "ldap://127.0.0.1:$plain/ ldaps://127.0.0.1:$tls/" \
    >> "$dir/server.log" 2>&1 < /dev/null &
  echo $! > "$dir/pid"
  wait_started "$dir" slapd answers "ldap://127.0.0.1:$plain"
  {
    echo "ZOLT_LDAP_HOST=127.0.0.1"
    echo "ZOLT_LDAP_PORT=$plain"
    echo "ZOLT_LDAP_TLS_PORT=$tls"
    echo "ZOLT_LDAP_BASE=$base"
    printf 'ZOLT_LDAP_ADMIN_DN=%q\n' "cn=admin,$base"
    printf 'ZOLT_LDAP_ADMIN_PASSWORD=%q\n' "$admin_pw"
    printf 'ZOLT_LDAP_JOE_PASSWORD=%q\n' "$joe_pw"
    printf 'ZOLT_LDAP_ANN_PASSWORD=%q\n' "$ann_pw"
    printf 'ZOLT_LDAP_EVE_PASSWORD=%q\n' "$eve_pw"
    echo "LDAPTLS_CACERT=$ca/ca.pem"
  } >> "$ZOLT_SERVICES_DIR/env"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
