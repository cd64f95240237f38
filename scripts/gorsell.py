"""The gorsell module: scripts written for Gorsell Terminal import it and reach the tarnwick
module under the name they know."""
