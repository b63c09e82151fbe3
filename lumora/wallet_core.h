#pragma once
// The wallet core: deterministic keys, wallet files and their normalization,
// encryption and storage, signing, document operations, recovery phrases and
// signed messages.

#include "lumora/wallet_core/documents.h"
#include "lumora/wallet_core/format.h"
#include "lumora/wallet_core/keys.h"
#include "lumora/wallet_core/message_signing.h"
#include "lumora/wallet_core/recovery_phrase.h"
#include "lumora/wallet_core/secure.h"
#include "lumora/wallet_core/signing.h"
#include "lumora/wallet_core/storage.h"
