// Typed amounts: only the three messages of the amount reader; an accepted
// amount, formatted and read again, is the same number of atoms.

#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "wallet_gui/services/amounts.h"
#include "wallet_gui/services/formatting.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  BigInt atoms;
  try {
    atoms = services::amount_to_atoms(text);
  } catch (const InvalidValueError& e) {
    const std::string_view m = e.what();
    fuzz::check(m == "Enter a valid amount." || m == "Amount must be greater than 0." || m == "Amount is too small.",
                "unexpected amount message:", m);
    return 0;
  } catch (const std::exception& e) {
    fuzz::fail("amount_to_atoms raised something other than its invalid-value error:", e.what());
  }
  fuzz::check(atoms >= 1, "an accepted amount is below one atom");
  const std::string shown = services::format_amount(atoms);
  fuzz::check(services::amount_to_atoms(shown) == atoms, "format_amount read again gives other atoms", shown);
  return 0;
}
