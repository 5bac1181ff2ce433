<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="Layout.xsl"/>
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <xsl:variable name="car" select="document/Vehicle"/>
    <xsl:call-template name="page">
      <xsl:with-param name="title"><xsl:value-of select="concat($car/make, ' ', $car/model)"/></xsl:with-param>
      <xsl:with-param name="body">
        <h2 id="vehicle-name"><xsl:value-of select="concat($car/make, ' ', $car/model, ' (', $car/year, ')')"/></h2>
        <table id="vehicle">
          <tr><th>Number</th><td><xsl:value-of select="$car/vehicle_id"/></td></tr>
          <tr><th>Mileage</th><td><xsl:value-of select="$car/mileage"/> km</td></tr>
          <tr><th>Fuel</th><td><xsl:value-of select="$car/fuel"/></td></tr>
          <tr><th>Colour</th><td><xsl:value-of select="$car/colour"/></td></tr>
          <tr><th>Price</th><td><xsl:value-of select="$car/price"/> EUR</td></tr>
          <tr><th>Listed</th><td><xsl:value-of select="$car/listed"/></td></tr>
        </table>
        <h3>Notes</h3>
        <div id="notes">
          <xsl:for-each select="document/NoteS/Note">
            <div class="note"><p><xsl:value-of select="body"/></p><p><small><xsl:value-of select="concat(author, ', ', created)"/></small></p></div>
          </xsl:for-each>
          <xsl:if test="not(document/NoteS/Note)"><p>No notes yet.</p></xsl:if>
        </div>
        <xsl:choose>
        <xsl:when test="document/ZOLT_Params/ZOLT_Authenticated = '1'">
        <p id="staff-actions">
          <a id="mail-link" href="/ZOLT_FormEmailPage?PageURL=Vehicle%3Fid%3D{$car/vehicle_id}">Mail this page</a>
          <xsl:text> | </xsl:text>
          <a id="message-link" href="/ZOLT_FormIMPage?PageURL=Vehicle%3Fid%3D{$car/vehicle_id}">Send its link as a message</a>
          <xsl:text> | </xsl:text>
          <a id="photo-link" href="/VehiclePhoto?id={$car/vehicle_id}">Add a photo</a>
        </p>
        <form id="note-form" method="post" action="/AddNote">
          <input type="hidden" name="id" value="{$car/vehicle_id}"/>
          <label>Your name <input name="author" required="required" maxlength="60"/></label>
          <label>Note <textarea name="body" required="required" maxlength="2000" rows="3" cols="50"></textarea></label>
          <button type="submit">Add the note</button>
        </form>
        </xsl:when>
        <xsl:otherwise>
          <p><a id="note-login" href="/ZOLT_FormLogin?ZOLT_BaseHREF=%2FVehicle%3Fid%3D{$car/vehicle_id}">Log in</a> to add a note.</p>
        </xsl:otherwise>
        </xsl:choose>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
