#pragma once

#include <QWidget>
#include <filesystem>

namespace velmora::catalogue {

// When `file` is the Access catalogue of the Windows version, says so and offers to bring its
// articles over, with progress shown over `parent`. True when a new catalogue took its place;
// false when the user declined (told how to do it later) or it failed (the error shown), with
// nothing changed.
bool OfferAccessImport(const std::filesystem::path& file, QWidget* parent);

}  // namespace velmora::catalogue
