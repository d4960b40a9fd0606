// Static library of the client's web layer.
