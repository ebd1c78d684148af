// The tools' masking of passwords from any bytes, taken as a connection
// string that is also the message to mask. Every password value that the
// library reads is among the secrets; the masked connection string reads
// back as the same pairs with each password "****"; the masked message is
// exactly the message with each stretch that occurrences of the secrets
// cover replaced by "****"; and the work and the output grow linearly with
// the input, however the secrets repeat and overlap.
#include <algorithm>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "Secrets.h"
#include "dataaccess/ConnectionString.h"

namespace {

void CheckEveryPasswordIsASecret(const std::string& text, const std::vector<std::string>& secrets) {
  ado::ConnectionProperties props;
  CString error;
  if (!ado::ParseConnectionString(text, props, error)) return;
  for (const auto& [key, value] : props.items()) {
    if (!ado::IsPasswordKey(key) || value.empty()) continue;
    if (std::find(secrets.begin(), secrets.end(), value) == secrets.end())
      FuzzFail("\"%s\": password \"%s\" is not a secret", Shown(text).c_str(), Shown(value).c_str());
  }

  const std::string masked = MaskConnectionString(text);
  ado::ConnectionProperties back;
  if (!ado::ParseConnectionString(masked, back, error))
    FuzzFail("\"%s\" masked as \"%s\" is refused: %s", Shown(text).c_str(), Shown(masked).c_str(),
             static_cast<const char*>(error));
  bool bSame = back.items().size() == props.items().size();
  for (size_t i = 0; bSame && i < props.items().size(); ++i) {
    const auto& [key, value] = props.items()[i];
    bSame = back.items()[i].first == key && back.items()[i].second == (ado::IsPasswordKey(key) ? "****" : value);
  }
  if (!bSame) FuzzFail("\"%s\" masked as \"%s\" reads back otherwise", Shown(text).c_str(), Shown(masked).c_str());
}

// The masking done the slow way: every occurrence of every secret marked,
// then each marked stretch written as "****".
std::string MaskedTheSlowWay(const std::string& text, const std::vector<std::string>& secrets) {
  std::vector<bool> marked(text.size() + 1, false);
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1))
      std::fill(marked.begin() + static_cast<long>(at), marked.begin() + static_cast<long>(at + secret.size()), true);
  }
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!marked[i])
      out += text[i];
    else if (i == 0 || !marked[i - 1])
      out += "****";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> secrets = ConnectionStringPasswords(text);
  size_t nSecretBytes = 0;
  for (const std::string& secret : secrets) nSecretBytes += secret.size();
  // Each secret is the text's bytes or fewer, twice over (as written, and as
  // read with its line ends standing for ';'), and a fault's tail once each.
  if (nSecretBytes > 6 * text.size()) FuzzFail("\"%s\": %zu bytes of secrets", Shown(text).c_str(), nSecretBytes);
  CheckEveryPasswordIsASecret(text, secrets);

  size_t nSteps = 0;
  const std::string masked = MaskSecrets(text, secrets, &nSteps);
  if (nSteps > 3 * (text.size() + nSecretBytes))
    FuzzFail("\"%s\": %zu steps for %zu bytes and %zu of secrets", Shown(text).c_str(), nSteps, text.size(),
             nSecretBytes);
  if (masked.size() > 4 * text.size())
    FuzzFail("\"%s\" grew to %zu bytes when masked", Shown(text).c_str(), masked.size());
  // The slow way is quadratic: only where it stays quick.
  if (text.size() * std::max<size_t>(nSecretBytes, 1) <= 2000000) {
    const std::string want = MaskedTheSlowWay(text, secrets);
    if (masked != want)
      FuzzFail("\"%s\" masked as \"%s\", not \"%s\"", Shown(text).c_str(), Shown(masked).c_str(), Shown(want).c_str());
  }
  return 0;
}
