#include "compare/comparison.h"

#include "compare/overlay.h"

#include <utility>

namespace tessaline::compare {

Comparison::Comparison(std::vector<DrawingSheet> oldPages, std::vector<DrawingSheet> newPages,
                       const Composition& composition)
    : m_old(std::move(oldPages)), m_new(std::move(newPages)), m_composition(composition) {}

std::pair<const GraySheet*, const GraySheet*> Comparison::pages(std::size_t index,
                                                                Scratch& scratch) const {
    return {index < m_old.size() ? &m_old[index].gray(scratch.oldPage) : nullptr,
            index < m_new.size() ? &m_new[index].gray(scratch.newPage) : nullptr};
}

void Comparison::compose(std::size_t index, ComposedSheet& result, Scratch& scratch,
                         std::vector<ChangeRegion>* regions) const {
    const auto [oldPage, newPage] = pages(index, scratch);
    const Composition& c = m_composition;
    image_op_blur(oldPage, newPage, c.highlight, c.oldColor, c.newColor, c.bothColor,
                  c.highlightColor, c.sigma, result, regions);
}

ComposedSheet Comparison::operator[](std::size_t index) const {
    ComposedSheet result;
    Scratch scratch;
    compose(index, result, scratch);
    return result;
}

} // namespace tessaline::compare
