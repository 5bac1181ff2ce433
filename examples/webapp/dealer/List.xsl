<?xml version="1.0" encoding="UTF-8"?>
<!-- One page of the vehicle list, with links to the pages around it. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="Layout.xsl"/>
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <xsl:variable name="list" select="document/Vehicles"/>
    <xsl:call-template name="page">
      <xsl:with-param name="title">All vehicles</xsl:with-param>
      <xsl:with-param name="body">
        <h2>All vehicles</h2>
        <p id="list-summary">
          <xsl:value-of select="$list/@RowCount"/> vehicles, page
          <span id="current-page"><xsl:value-of select="$list/@CurrentPage"/></span> of
          <xsl:value-of select="$list/@PageCount"/>.
        </p>
        <table id="vehicle-list">
          <tr><th>No.</th><th>Vehicle</th><th>Year</th><th>Mileage</th><th>Fuel</th><th>Price</th></tr>
          <xsl:for-each select="$list/Vehicle">
            <tr class="vehicle">
              <td><xsl:value-of select="ID"/></td>
              <td><a href="/Vehicle?id={ID}"><xsl:value-of select="concat(MAKE, ' ', MODEL)"/></a></td>
              <td><xsl:value-of select="YEAR"/></td>
              <td><xsl:value-of select="MILEAGE"/> km</td>
              <td><xsl:value-of select="FUEL"/></td>
              <td><xsl:value-of select="PRICE"/> EUR</td>
            </tr>
          </xsl:for-each>
        </table>
        <nav id="pages">
          <xsl:for-each select="document/PageItems/Page">
            <xsl:choose>
              <xsl:when test="number(.) = number($list/@CurrentPage)">
                <strong class="page"><xsl:value-of select="."/></strong>
              </xsl:when>
              <xsl:otherwise>
                <a class="page" href="/List?Vehicles_StartingRow={(. - 1) * $list/@MaxRows}&amp;Vehicles_MaxRows={$list/@MaxRows}"><xsl:value-of select="."/></a>
              </xsl:otherwise>
            </xsl:choose>
          </xsl:for-each>
        </nav>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
