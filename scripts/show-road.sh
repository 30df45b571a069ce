#!/bin/sh
# The road that scripts/show.sh walks, run by the fake provider with its
# settings in the environment:  show-road.sh KOVA_SOCIAL
set -eu
tool=$1
step=0
out=$(mktemp)
trap 'rm -f "$out"' EXIT
show() {
  step=$((step + 1))
  echo "$step. kova-social $*"
  status=0
  "$tool" "$@" >"$out" 2>&1 || status=$?
  sed 's/^/   /' "$out"
  [ "$status" = "$want" ] || { echo "   unexpected exit status $status"; exit 1; }
  want=0
}
# Every step must succeed but the one after "want STATUS".
want=0

current=false
[ "${KOVA_SOCIAL_API_MODE:-classic}" = current ] && current=true

# Tokens go in on standard input, never on the command line. The provider
# vouches for each before it is stored (Facebook's debug_token and the
# exchange for a long-lived token on the current road).
show link --uid admin --type Facebook --social-id 100004321 <<TOKENS
EAAB-demo-token
TOKENS
if $current; then
  show link --uid admin --type Google <<TOKENS
ya29.demo-token
1//demo-refresh-token
TOKENS
else
  # The classic road's own check: Google refuses the token and the library
  # renews it with the refresh token before storing.
  show link --uid admin --type Google --social-id 108234567890123456789 <<TOKENS
ya29.expired-demo-token
1//demo-refresh-token
TOKENS
fi
echo "   (a token the provider refuses is stored only without asking it)"
want=4
show link --uid bob --type Facebook --social-id 100009999 <<TOKENS
EAAB-expired-demo-token
TOKENS
show link --uid bob --type Facebook --social-id 100009999 --offline <<TOKENS
EAAB-expired-demo-token
TOKENS
show list
show check --uid admin --type Facebook
if $current; then
  echo "   (token_check = expiry: a token known to be fresh costs no request; the page asks once)"
  show check --uid admin --type Google
  show friends --uid admin --type Google
  echo "   (within expiry_margin_seconds of its end, Google's token is renewed without the check)"
  KOVA_SOCIAL_EXPIRY_MARGIN_SECONDS=7200 show check --uid admin --type Google
else
  show check --uid admin --type Google
fi
show profile --uid admin --type Facebook --size 100
show profile --uid admin --type Google --size 100
show friends --uid admin --type Google --all
show friends --uid admin --type Facebook --all
show --json friends --uid admin --type Facebook
show post --uid admin --message "Shared from my file manager" --links https://files.example/s/abc
want=4
show check --uid bob --type Facebook
show list
echo "   (unlink deletes the record, then revokes the grant on the current road)"
show unlink --uid admin --type Google
show unlink --uid admin --type Facebook
show --json list
echo "the road is walked"
