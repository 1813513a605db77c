// A partial result as a value: copying, moving and merging.
#include "PartialContent.h"

#include <stdexcept>

namespace tvk {

EnsemblePartial::EnsemblePartial() = default;
EnsemblePartial::~EnsemblePartial() = default;
EnsemblePartial::EnsemblePartial(EnsemblePartial&& other) noexcept = default;
EnsemblePartial& EnsemblePartial::operator=(EnsemblePartial&& other) noexcept = default;

// Takes ownership of content; a default-constructed partial holds none.
EnsemblePartial::EnsemblePartial(std::unique_ptr<Content> content) : content_(std::move(content)) {}

// The copy is deep, so the two partials share nothing; an empty source gives an empty copy.
EnsemblePartial::EnsemblePartial(const EnsemblePartial& other)
    : content_(other.content_ ? std::make_unique<Content>(*other.content_) : nullptr)
{
}

// The copy is built before content_ is replaced, so a throwing copy leaves *this unchanged.
EnsemblePartial& EnsemblePartial::operator=(const EnsemblePartial& other)
{
    if (this != &other) {
        EnsemblePartial copy(other);
        content_ = std::move(copy.content_);
    }
    return *this;
}

// When either side is empty or has no nodes, a copy of the other side is returned without checking
// shapes. Two non-empty sides must come from the same ensemble.
EnsemblePartial EnsemblePartial::merge(const EnsemblePartial& a, const EnsemblePartial& b)
{
    if (!a.content_ || a.content_->nodes.empty()) {
        return b;
    }
    if (!b.content_ || b.content_->nodes.empty()) {
        return a;
    }
    if (!(a.content_->shape == b.content_->shape)) {
        throw std::invalid_argument(
            "tvk::EnsemblePartial::merge: the partial results come from different ensembles (other "
            "world, request or version)");
    }
    // Into a copy of the one with more nodes: a failure leaves both arguments as they were.
    const bool aLarger = a.content_->nodes.size() >= b.content_->nodes.size();
    // Copying the side with more nodes and inserting the smaller side's nodes keeps the number of
    // inserts small.
    auto merged = std::make_unique<Content>(aLarger ? *a.content_ : *b.content_);
    for (const ensemble::PartialNode& node : (aLarger ? b : a).content_->nodes) {
        merged->insert(node);
    }
    return EnsemblePartial(std::move(merged));
}

// Adds up the block range of each node; an empty partial counts zero.
std::uint64_t EnsemblePartial::blocks() const
{
    std::uint64_t count = 0;
    if (content_) {
        for (const ensemble::PartialNode& node : content_->nodes) {
            count += content_->endBlock(node) - content_->firstBlock(node);
        }
    }
    return count;
}

std::uint64_t EnsemblePartial::members() const
{
    std::uint64_t count = 0;
    if (content_) {
        for (const ensemble::PartialNode& node : content_->nodes) {
            count += content_->members(node);
        }
    }
    return count;
}

} // namespace tvk
