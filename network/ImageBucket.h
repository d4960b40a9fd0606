// Where pictures are uploaded: the object-storage bucket's upload URL, an HTTPS URL whose path is "/". A
// deployment setting compiled in from the build's configuration; the page side builds a picture's address
// from the same value.
#pragma once

#include <string>

namespace deployment {

std::string imageBucketUrl();

// Test hooks: point uploads at a test service until reset.
void setImageBucketUrlForTests(const std::string& url);
void resetImageBucketUrlForTests();

}  // namespace deployment
